#!/usr/bin/python3
"""The real window as a screen reader meets it: on an X server (Xvfb), over the desktop's
accessibility bus (AT-SPI), against the loopback album service. It finds the controls by
their accessible names, types the album link and the folder through EditableText, presses the
buttons through Action, reads the rows back through Table, reads the status bar, the progress
and the closing box, and checks the files on disk.

Runs with Debian's /usr/bin/python3 and pyatspi. Every process it starts is stopped, by its own
id, whatever happens; every wait has a time limit.

usage: accessibility_test.py --ombrik PATH --album-service PATH
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEMO_ALBUM_LINK = "https://www.ombrik-demo.example/album/3921767"
DEMO_TRACKS = 36


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def wait_for(what, condition, seconds):
    """Polls `condition` until it answers something true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            answer = condition()
            if answer:
                return answer
        except Exception as error:  # the tree may change under a query while the window works
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise Failed(f"timed out after {seconds} s waiting for {what}{detail}")
        time.sleep(0.05)


class Processes:
    """The processes this test started, stopped in reverse order at the end."""

    def __init__(self):
        self._stops = []

    def start(self, name, argv, env, new_group=False, **kwargs):
        process = subprocess.Popen(argv, env=env, start_new_session=new_group, **kwargs)
        self._stops.append((name, process.pid, process, new_group))
        return process

    def adopt(self, name, pid):
        """A process started by another one (a daemon that forked), known by its id."""
        self._stops.append((name, pid, None, False))

    def stop_all(self):
        for name, pid, process, group in reversed(self._stops):
            stop(name, pid, process, group)
        self._stops.clear()


def stop(name, pid, process, group):
    def signal_it(sig):
        try:
            if group:
                os.killpg(pid, sig)  # the group this test made for it, led by it
            else:
                os.kill(pid, sig)
        except ProcessLookupError:
            pass

    signal_it(signal.SIGTERM)
    if process is not None:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            print(f"{name} did not stop on SIGTERM; killing it", file=sys.stderr)
            signal_it(signal.SIGKILL)
            process.wait(timeout=10)
        if group:
            signal_it(signal.SIGKILL)  # anything it started and left behind in its group
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if not running(pid):
            return
        time.sleep(0.05)
    print(f"{name} did not stop on SIGTERM; killing it", file=sys.stderr)
    signal_it(signal.SIGKILL)


def running(pid):
    """Whether a process that is not this test's child still runs (an ended one that nobody
    reaped stays a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def start_x_server(processes, env, work):
    """Xvfb on a free display; answers the display's name.

    The display is chosen here, from a range of its own: with -displayfd alone the server takes
    the lowest free number, which another test's X server may be giving up at that moment, and
    a server that exits removes the socket of that number after a new one has made it."""
    first = 200 + os.getpid() % 600
    for number in [first + k for k in range(20)]:
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        read_end, write_end = os.pipe()
        server = processes.start(
            "Xvfb", ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"], env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, f"xvfb-{number}.log"), "wb"))
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            ready = reader.readline().strip()  # written once the server is ready; empty if it ended
        if ready == str(number):
            return f":{number}"
        server.wait(timeout=10)  # the number was taken after all: the next one
    raise Failed("no free X display from :%d on" % first)


def start_session_bus(processes, env):
    """A D-Bus session bus from dbus-launch; answers its address."""
    out = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True, timeout=30,
                         check=True).stdout
    address = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out)
    pid = re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out)
    check(address and pid, "dbus-launch gave no bus: " + out)
    processes.adopt("the session bus", int(pid.group(1)))
    return address.group(1)


def name_owned(env, name):
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            env=env, capture_output=True, text=True, timeout=10)
    return "boolean true" in answer.stdout


def start_album_service(processes, service, env, work):
    """The loopback album service over HTTPS; answers its origin and certificate file."""
    certificate = os.path.join(work, "service.pem")
    process = processes.start("the album service",
                              [service, "--only", "https", "--quiet", "--cert-out", certificate], env,
                              stdout=subprocess.PIPE, text=True)
    origin = process.stdout.readline().strip()  # printed once it listens
    check(origin.startswith("https://127."), "the album service did not report its origin: " + origin)
    return origin, certificate


def find(root, role, name, seconds=30):
    """The first descendant of `root` with that role and accessible name."""
    import pyatspi

    def search():
        return pyatspi.findDescendant(root, lambda a: a is not None and a.getRole() == role and a.name == name)

    return wait_for(f"a {role} named {name!r}", search, seconds)


def press(button):
    """Presses a button the way a screen reader does: its first action."""
    action = button.queryAction()
    check(action.nActions >= 1, f"{button.name!r} has no action")
    check(action.doAction(0), f"{button.name!r} refused its action")


def type_into(box, text):
    box.queryEditableText().setTextContents(text)
    wait_for(f"{box.name!r} to hold {text!r}", lambda: box.queryText().getText(0, -1) == text, 10)


def labelled_by(accessible):
    import pyatspi

    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def drive_the_window(ombrik_env, ombrik_path, processes, folder):
    import pyatspi
    from gi.repository import Atspi

    desktop = pyatspi.Registry.getDesktop(0)
    window_process = None

    def ombrik_app():
        for app in desktop:
            if app is not None and app.get_process_id() == window_process.pid:
                return app
        if window_process.poll() is not None:
            return "ended"
        return None

    # Under a loaded suite the X server turned a client away now and then ("could not connect
    # to display", one run in ten, before any of the program's code runs): a window that ended
    # before it appeared is started again, twice at most.
    for attempt in range(3):
        window_process = processes.start("ombrik", [ombrik_path], ombrik_env)
        app = wait_for("the window on the accessibility bus", ombrik_app, 60)
        if app != "ended":
            break
        print(f"the window ended with {window_process.returncode} before it appeared; starting it again",
              file=sys.stderr)
    check(app != "ended", "the window ended three times before it appeared")
    # The test asks the window itself every time: it serves no events that would keep a cache
    # up to date.
    app.setCacheMask(Atspi.Cache.NONE)
    frame = find(app, pyatspi.ROLE_FRAME, "Ombrik")

    # Each control by its own name, not by the group box's title.
    link = find(frame, pyatspi.ROLE_TEXT, "专辑链接")
    folder_box = find(frame, pyatspi.ROLE_TEXT, "下载目录")
    track_list = find(frame, pyatspi.ROLE_TABLE, "音频列表")
    extract = find(frame, pyatspi.ROLE_PUSH_BUTTON, "提取音频列表")
    download = find(frame, pyatspi.ROLE_PUSH_BUTTON, "下载")
    find(frame, pyatspi.ROLE_PUSH_BUTTON, "浏览..")
    status_bar = find(frame, pyatspi.ROLE_STATUS_BAR, "状态栏")
    progress = find(frame, pyatspi.ROLE_PROGRESS_BAR, "下载进度")
    # Its caption labels each box (and the group box, as it labels everything inside it).
    check("专辑链接：" in labelled_by(link), f"the link box is labelled by {labelled_by(link)}")
    check("下载目录：" in labelled_by(folder_box), f"the folder box is labelled by {labelled_by(folder_box)}")
    check(link.description and folder_box.description, "an edit box has no description")
    check(status_bar.childCount == 2, "the status bar has no parts")
    check(status_bar[1].name == "fxt.example Ferrox Tesk" and status_bar[1].description == "制作者",
          f"the credit part reads {status_bar[1].name!r} / {status_bar[1].description!r}")

    # List the demo album.
    type_into(link, DEMO_ALBUM_LINK)
    press(extract)
    table = track_list.queryTable()
    wait_for(f"{DEMO_TRACKS} rows", lambda: table.nRows == DEMO_TRACKS, 60)
    check(table.nColumns == 3, f"the list has {table.nColumns} columns")
    check([table.getColumnDescription(c) for c in range(3)] == ["序号", "标题", "地址"],
          "the column headers are not 序号, 标题, 地址")
    rows = [[table.getAccessibleAt(r, c).name for c in range(3)] for r in range(DEMO_TRACKS)]
    check([row[0] for row in rows] == [str(n) for n in range(DEMO_TRACKS, 0, -1)],
          f"the numbers read {[row[0] for row in rows]}")
    check(rows[0][1] == "第01集 春江花月夜" and rows[1][1] == "第02集 高山流水",
          f"the first titles read {rows[0][1]!r}, {rows[1][1]!r}")
    check(all(row[1] and row[2].startswith("https://") and row[2].endswith(".wav") for row in rows),
          "a row has no title or no play address")
    find(frame, pyatspi.ROLE_LABEL, f"音频列表（共{DEMO_TRACKS}个）:", seconds=10)

    # Download it.
    type_into(folder_box, folder)
    press(download)
    box = find(app, pyatspi.ROLE_ALERT, "信息：", seconds=120)
    check(box.description == "全部完成！", f"the closing box says {box.description!r}")
    check(status_bar[0].name == f"{DEMO_TRACKS} 项下载完毕", f"the status reads {status_bar[0].name!r}")
    check(progress.queryValue().currentValue == 100, "the progress is not at 100")
    files = sorted(os.listdir(folder))
    check(len(files) == DEMO_TRACKS and all(f.endswith(".wav") for f in files), f"the folder holds {files}")
    check(all(os.path.getsize(os.path.join(folder, f)) > 44 for f in files), "a file is empty")
    ok = wait_for("the box's OK button",
                  lambda: pyatspi.findDescendant(box, lambda a: a is not None and a.getRole() ==
                                                 pyatspi.ROLE_PUSH_BUTTON), 10)
    press(ok)
    # With the box closed the run ends and the window takes input again.
    wait_for("the download button back on", lambda: download.getState().contains(pyatspi.STATE_ENABLED), 30)

    os.kill(window_process.pid, signal.SIGTERM)
    code = window_process.wait(timeout=30)
    check(code == 0, f"ombrik ended with {code}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ombrik", required=True)
    parser.add_argument("--album-service", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ombrik-a11y-")
    processes = Processes()
    try:
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["XDG_RUNTIME_DIR"] = work
        env["HOME"] = work
        env["DISPLAY"] = start_x_server(processes, env, work)
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, env)
        # The accessibility bus, started at once rather than on the first client's request.
        processes.start("the accessibility bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env,
                        new_group=True)
        # Asked for before it is there, the session bus would start a launcher of its own.
        wait_for("the accessibility bus on the session bus", lambda: name_owned(env, "org.a11y.Bus"), 30)
        origin, certificate = start_album_service(processes, args.album_service, env, work)

        # pyatspi finds the buses through the environment when it is first imported.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        ombrik_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                          OMBRIK_API_ORIGIN=origin, OMBRIK_CA_FILE=certificate)
        folder = os.path.join(work, "下载 目录")
        os.mkdir(folder)
        drive_the_window(ombrik_env, args.ombrik, processes, folder)
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    print("passed: the window listed and downloaded the demo album through its accessibility interfaces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
