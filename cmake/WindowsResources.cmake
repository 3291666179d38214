# The resources every Windows program of Ombrik carries: its application manifest (Windows 10
# and 11, paths beyond MAX_PATH, no elevation; the window also common controls 6 and each
# monitor's own dots per inch) and its version, made from one template each.
#
#   ombrik_windows_resources(TARGET IDENTITY NAME DESCRIPTION TEXT [ICON FILE] [WINDOW])
#     IDENTITY  the manifest's assembly name ("Ombrik.Window")
#     ICON      an .ico made by the build, the program's icon
#     WINDOW    the manifest's settings for a window

# Four numbers, as the manifest and the version resource want them.
set(OMBRIK_VERSION_PARTS ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND OMBRIK_VERSION_PARTS 0)
  else()
    list(APPEND OMBRIK_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN OMBRIK_VERSION_PARTS "." OMBRIK_VERSION_4)
list(JOIN OMBRIK_VERSION_PARTS "," OMBRIK_VERSION_COMMAS)

function(ombrik_windows_resources target)
  cmake_parse_arguments(arg "WINDOW" "IDENTITY;DESCRIPTION;ICON" "" ${ARGN})
  set(OMBRIK_RESOURCE_IDENTITY ${arg_IDENTITY})
  set(OMBRIK_RESOURCE_DESCRIPTION ${arg_DESCRIPTION})
  set(OMBRIK_RESOURCE_PROGRAM ${target})
  set(OMBRIK_RESOURCE_DEPENDENCY "")
  set(OMBRIK_RESOURCE_WINDOW_SETTINGS "")
  set(OMBRIK_RESOURCE_ICON "")
  if(arg_WINDOW)
    set(OMBRIK_RESOURCE_DEPENDENCY [=[
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>]=])
    set(OMBRIK_RESOURCE_WINDOW_SETTINGS [=[
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>]=])
    # Each on lines of its own, after the template's line.
    string(PREPEND OMBRIK_RESOURCE_DEPENDENCY "\n")
    string(PREPEND OMBRIK_RESOURCE_WINDOW_SETTINGS "\n")
  endif()
  if(arg_ICON)
    set(OMBRIK_RESOURCE_ICON "1 ICON \"${arg_ICON}\"")
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(OMBRIK_RESOURCE_MANIFEST ${manifest})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.manifest.in ${manifest} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${manifest};${arg_ICON}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
