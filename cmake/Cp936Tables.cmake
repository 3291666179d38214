# Code page 936's lookup tables, made at build time from the C library's converter instead of at
# every program start. Used by the product's build and by the fuzz build.
#
# ombrik_cp936_tables(VAR): adds the generator program (a host tool) and the rule that runs it,
# and sets VAR to the generated source file, which a library then compiles. The file is made
# again only when the generator changes.
set(OMBRIK_CP936_GEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/text/cp936_tables_gen.cpp)

function(ombrik_cp936_tables var)
  if(CMAKE_CROSSCOMPILING)
    # The tables come from this machine's converter, so the generator is built for this machine
    # (by its own compiler, when configuring), not for the target.
    find_program(OMBRIK_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(gen ${CMAKE_BINARY_DIR}/host-tools/ombrik_cp936_tables_gen)
    set(gen_header ${CMAKE_CURRENT_LIST_DIR}/../src/text/cp936_tables_build.h)
    if(NOT EXISTS ${gen} OR ${OMBRIK_CP936_GEN_SOURCE} IS_NEWER_THAN ${gen} OR ${gen_header} IS_NEWER_THAN ${gen})
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-tools)
      execute_process(COMMAND ${OMBRIK_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -o ${gen} ${OMBRIK_CP936_GEN_SOURCE}
                      RESULT_VARIABLE built)
      if(NOT built EQUAL 0)
        message(FATAL_ERROR "cannot build the code page 936 table generator for this machine")
      endif()
    endif()
  else()
    set(gen ombrik_cp936_tables_gen)
    add_executable(${gen} ${OMBRIK_CP936_GEN_SOURCE})
    # A tool that runs once in the build: the folder's sanitizer and fuzzer options are for the
    # product's code, not for it.
    set_target_properties(${gen} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
    target_compile_options(${gen} PRIVATE -Wall -Wextra)
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/cp936_tables.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND ${gen} ${out}
    DEPENDS ${gen}
    COMMENT "Making the code page 936 tables"
    VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()
