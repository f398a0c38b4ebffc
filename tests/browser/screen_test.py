#!/usr/bin/env python3
"""Browser tests of the simulator's page: headless chromium, driven through
chromedriver, works the real app's screen on the shipped sample data.

Usage: screen_test.py --sim SIM --app APP --source REPO --artifacts DIR SCENARIO
"""

import argparse
import colorsys
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError as missing:
    print(f"FAILED: {sys.executable} cannot import selenium ({missing}); scripts/install-deps.sh installs "
          "python3-selenium for Debian's /usr/bin/python3", file=sys.stderr)
    sys.exit(1)

# Generous for a loaded 2-core machine: chromium alone may need a minute to start there.
SCENARIO_LIMIT_S = 200
BROWSER_START_LIMIT_S = 90
WAIT_S = 40
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Failure(Exception):
    pass


def wait_until(what, condition, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except WebDriverException as error:  # an element replaced while being read
            last_error = error
        time.sleep(0.1)
    raise Failure("timed out waiting until " + what + (f" ({last_error.msg})" if last_error else ""))


def start_browser(profile, size):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--window-size={size[0]},{size[1]}", "--user-data-dir=" + profile):
        options.add_argument(flag)
    service = Service(executable_path=CHROMEDRIVER)
    result = {}

    def launch():
        try:
            result["driver"] = webdriver.Chrome(service=service, options=options)
        except Exception as error:  # reported below with the reason
            result["error"] = error

    # chromedriver waits a long time for a browser that hangs; give up sooner, clearly.
    thread = threading.Thread(target=launch, daemon=True)
    thread.start()
    thread.join(BROWSER_START_LIMIT_S)
    if thread.is_alive():
        try:
            service.stop()
        except Exception:
            pass
        raise Failure(f"chromium did not start within {BROWSER_START_LIMIT_S} s ({CHROMIUM} via {CHROMEDRIVER})")
    if "error" in result:
        raise Failure(f"chromium could not start ({CHROMIUM} via {CHROMEDRIVER}): {result['error']}")
    return result["driver"]


class Session:
    """The simulator with its page, the app on a copy of the sample data, and a browser on the page."""

    def __init__(self, args, name, sim_options=(), size=(1400, 900)):
        self.args = args
        self.name = name
        self.sim_options = list(sim_options)
        self.size = size
        self.dir = tempfile.mkdtemp(prefix="ocelix-browser-")
        self.processes = []
        self.driver = None

    def __enter__(self):
        try:
            return self.set_up()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def set_up(self):
        shutil.copy(os.path.join(self.args.source, "rcapp.xml"), self.dir)
        shutil.copytree(os.path.join(self.args.source, "Data"), os.path.join(self.dir, "Data"))
        sim_out = os.path.join(self.dir, "sim.out")
        self.start([self.args.sim, "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--app-dir", self.dir]
                   + self.sim_options, sim_out)
        grpc = wait_until("the simulator listens", lambda: self.find(sim_out, r"listening on (127\.0\.0\.1:\d+)"))
        self.url = wait_until("the simulator serves its page", lambda: self.find(sim_out, r"web page on (http://\S+)"))
        self.start([self.args.app, grpc], os.path.join(self.dir, "app.out"))
        self.driver = start_browser(os.path.join(self.dir, "profile"), self.size)
        self.driver.get(self.url)
        return self

    def __exit__(self, *exc):
        if self.driver:
            try:
                os.makedirs(self.args.artifacts, exist_ok=True)
                self.driver.save_screenshot(os.path.join(self.args.artifacts, self.name + ".png"))
            except Exception as error:
                print("no screenshot:", error, file=sys.stderr)
            try:
                self.driver.quit()
            except Exception:
                pass
        # The app first, so it disconnects from a simulator that still runs.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if exc[0] is not None:
            for log in ("sim.out", "app.out"):
                path = os.path.join(self.dir, log)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        print(f"--- last lines of {log} ---\n" + "".join(f.readlines()[-25:]), file=sys.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def start(self, command, out):
        with open(out, "w") as f:
            self.processes.append(subprocess.Popen(command, cwd=self.dir, stdout=f, stderr=subprocess.STDOUT,
                                                   stdin=subprocess.DEVNULL))

    @staticmethod
    def find(path, pattern):
        with open(path, errors="replace") as f:
            match = re.search(pattern, f.read())
        return match.group(1) if match else None

    # --- the page ---

    def element(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'[data-element="{name}"]')

    def field(self, name):
        return self.driver.find_element(By.ID, "el-" + name)

    def shown(self, name):
        return self.element(name).is_displayed()

    def ready(self):
        """Waits for the app's picture, settings and screen, and for the app to take input."""
        wait_until("the picture appears", lambda: self.driver.execute_script(
            "const i = document.getElementById('el-shownImage'); return i.complete && i.naturalWidth > 0;"))
        wait_until("the settings are published", lambda: self.field("ContrastValue").get_attribute("value")
                   not in ("", "unknown"))
        wait_until("the screen's visibility is published", lambda: not self.driver.execute_script(
            "return document.body.classList.contains('awaiting-screen');"))
        # The app ignores input during its first second. It publishes a picture
        # at most every 50 ms, so 21 pictures mean that second has passed.
        wait_until("the app has run for a second", lambda: self.server_state()["image"]["sequence"] >= 21)

    def server_state(self):
        with urllib.request.urlopen(self.url + "api/state", timeout=10) as answer:
            return json.load(answer)

    def red_spot(self):
        """Fractions of the middle of the longest run of strongly red pixels in the shown picture, away from the
        diagonal so that a swapped x and y would miss it, and the count of red pixels."""
        return wait_until("the picture is loaded", lambda: self.driver.execute_script("""
            const image = document.getElementById('el-shownImage');
            if (!image.complete || image.naturalWidth === 0) return null;
            const canvas = document.createElement('canvas');
            canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
            let best = {length: 0, x: 0, y: 0}, red = 0;
            for (let y = 0; y < canvas.height; ++y) {
              let run = 0;
              for (let x = 0; x < canvas.width; ++x) {
                const i = 4 * (y * canvas.width + x);
                const isRed = data[i] > 150 && data[i + 1] < 90 && data[i + 2] < 90;
                red += isRed ? 1 : 0;
                run = isRed ? run + 1 : 0;
                const offDiagonal = Math.abs((x - run / 2) / canvas.width - y / canvas.height) > 0.2;
                if (run > best.length && offDiagonal) best = {length: run, x: x - run / 2, y: y};
              }
            }
            return {x: best.x / canvas.width, y: (best.y + 0.5) / canvas.height, red: red};
        """))

    def pixel_hsv(self, x, y):
        """The shown picture's pixel at the fractions, as OpenCV's 8-bit H, S, V."""
        # The picture is replaced several times a second; read it only while one is fully loaded.
        r, g, b = wait_until("the picture is loaded", lambda: self.driver.execute_script("""
            const image = document.getElementById('el-shownImage');
            if (!image.complete || image.naturalWidth === 0) return null;
            const canvas = document.createElement('canvas');
            canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const x = Math.min(canvas.width - 1, Math.floor(arguments[0] * canvas.width));
            const y = Math.min(canvas.height - 1, Math.floor(arguments[1] * canvas.height));
            return Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
        """, x, y))
        h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
        return h * 180, s * 255, v * 255

    def click_image_at(self, x, y):
        box = self.driver.find_element(By.CSS_SELECTOR, '[data-element="shownImage"] .imagebox')
        # Offsets are from the element's centre.
        ActionChains(self.driver).move_to_element_with_offset(
            box, int((x - 0.5) * box.size["width"]), int((y - 0.5) * box.size["height"])).click().perform()

    def image_sequence(self):
        return int(self.field("shownImage").get_attribute("data-sequence") or 0)

    def calls(self):
        """The history's rows, newest first, read at once: {id, status, cells}."""
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#calls tbody tr')).map((row) => ({
              id: row.dataset.callId, status: row.dataset.status,
              cells: Array.from(row.cells).map((cell) => cell.textContent)}));""")

    def choose(self, name, option):
        self.field(name).find_element(By.CSS_SELECTOR, f'button[data-option="{option}"]').click()

    def chosen(self, name):
        return self.field(name).get_attribute("data-value")

    def stop(self, index):
        """Stops the simulator (0) or the app (1) and waits for it to end."""
        process = self.processes[index]
        process.terminate()
        process.wait(30)


# --- scenarios ---------------------------------------------------------------

def image_appears_and_changes(s):
    """Pictures arrive at the app's rate, drawn as large as the window allows; the
    chosen picture survives a reload as what it is."""
    s.ready()
    overview = s.red_spot()
    if overview["red"] < 500:
        raise Failure(f"the overview shows no red parts: {overview}")
    stats = "return [window.pictureStats.drawn, window.pictureStats.shown];"
    drawn0, shown0 = s.driver.execute_script(stats)
    started = time.monotonic()
    wait_until("60 more pictures are published", lambda: s.server_state()["image"]["sequence"] >= shown0 + 60, 60)
    published = s.server_state()["image"]["sequence"]
    wait_until("the page catches up", lambda: s.driver.execute_script(stats)[1] >= published)
    drawn1, shown1 = s.driver.execute_script(stats)
    seconds = time.monotonic() - started
    ratio = (drawn1 - drawn0) / (shown1 - shown0)
    print(f"picture rate: {shown1 - shown0} published, {drawn1 - drawn0} drawn ({ratio:.0%}) in {seconds:.1f} s, "
          f"{(drawn1 - drawn0) / seconds:.1f} drawn/s")
    if ratio < 0.9:
        raise Failure(f"the page drew {drawn1 - drawn0} of {shown1 - shown0} published pictures ({ratio:.0%})")
    width = s.driver.find_element(By.CSS_SELECTOR, ".imagebox").size["width"]
    if width <= 640:
        raise Failure(f"the picture is drawn only {width} px wide in a {s.size[0]} px window")

    s.choose("picture", "binaryDetectionFrame")
    # The detection frame is black and white: not one red pixel once it is shown.
    wait_until("the binary detection frame replaces the overview", lambda: s.red_spot()["red"] == 0)
    s.driver.refresh()
    wait_until("the reloaded page shows the detection frame as chosen",
               lambda: s.chosen("picture") == "binaryDetectionFrame")
    # Choosing what the page already shows is sent all the same.
    s.choose("picture", "binaryDetectionFrame")
    s.choose("picture", "overview")
    wait_until("the overview is back", lambda: s.red_spot()["red"] > 500)
    if "connected" not in s.driver.find_element(By.ID, "connection").text:
        raise Failure("the page does not show the app connected")


READ_ONLY = ("ContrastValue", "BrightnessValue", "GausBlurValue", "PixelColorH", "PixelColorS", "PixelColorV",
             "PixelColorGrey", "PointNumberValue", "PointCoordinateX", "PointCoordinateY", "PointCoordinateZ",
             "AccuracyRobotValue", "AccuracyCameraValue", "resultSaveContour")


def contrast_button_shows_new_value(s):
    """The app's values are shown as outputs, not fields that revert what is typed."""
    s.ready()
    editable = [name for name in READ_ONLY if s.field(name).tag_name != "output"]
    if editable:
        raise Failure(f"fields that only show values look editable: {editable}")
    if s.field("OffsetX").tag_name != "input":
        raise Failure("the offset cannot be typed in")
    before = float(s.field("ContrastValue").get_attribute("value"))
    s.field("buttonPlusContrast").click()
    expected = f"{before + 0.2:.6g}"
    wait_until(f"ContrastValue shows {expected}",
               lambda: s.field("ContrastValue").get_attribute("value") == expected)


def filtered_picture_picks_colour(s):
    s.ready()
    spot = s.red_spot()
    if s.shown("PixelColorH") or s.shown("buttonAddColor"):
        raise Failure("colour picking is shown with the overview")
    s.choose("picture", "filtered")
    for name in ("PixelColorH", "PixelColorS", "PixelColorV", "buttonAddColor", "buttonAddColorBackground"):
        wait_until(f'"{name}" is shown with the filtered picture', lambda name=name: s.shown(name))
    if s.shown("clickImageStart") or s.shown("PixelColorGrey"):
        raise Failure("region or blob elements are shown with the filtered picture")
    # A red part, then the grey background: each pick shows the colour under the click.
    for x, y in ((spot["x"], spot["y"]), (0.97, 0.03)):
        expected = s.pixel_hsv(x, y)
        s.click_image_at(x, y)

        def shows_expected():
            texts = [s.field(n).get_attribute("value") for n in PICKED]
            if "" in texts or "unknown" in texts:
                return False
            h, sat, val = (float(t) for t in texts)
            # The page's picture is a JPEG of the filtered frame, so allow some difference;
            # hue is on a circle and means little for a grey pixel.
            hue_gap = min(abs(h - expected[0]), 180 - abs(h - expected[0]))
            return (expected[1] <= 60 or hue_gap <= 8) and abs(sat - expected[1]) <= 40 and abs(val - expected[2]) <= 40

        try:
            wait_until("the picked colour is shown", shows_expected, timeout=10)
        except Failure:
            shown = [s.field(n).get_attribute("value") for n in PICKED]
            raise Failure(f"the pick at ({x:.3f}, {y:.3f}) shows H/S/V {shown}; the picture has "
                          f"H {expected[0]:.0f} S {expected[1]:.0f} V {expected[2]:.0f} there")
    red = s.pixel_hsv(spot["x"], spot["y"])
    if not ((red[0] <= 12 or red[0] >= 168) and red[1] >= 120):
        raise Failure(f"the spot {spot} is not on a red part: {red}")


PICKED = ("PixelColorH", "PixelColorS", "PixelColorV")


def calibration_wizard_guides(s):
    """The wizard says where it is and what to do, names the mark, lists the points and
    shows a refused adoption; it is in view on a 1400x900 window."""
    s.ready()
    guide = lambda: s.driver.find_element(By.ID, "guide")
    top = s.driver.execute_script("return document.getElementById('panel-calibration').getBoundingClientRect().top;")
    if top > s.size[1] - 150:
        raise Failure(f"the wizard starts {top:.0f} px down a {s.size[1]} px window")
    wait_until("the guide shows step 0", lambda: guide().get_attribute("data-step") == "0")
    s.field("buttonStartCalibration").click()
    wait_until("the guide shows step 1", lambda: guide().get_attribute("data-step") == "1")
    if "calibration sheet" not in guide().text or "Next" not in guide().text:
        raise Failure("step 1 does not say what to do: " + guide().text)
    for name in ("TextDescriptionRobotCalibration", "buttonNextCalibrationRobot", "buttonCancelCalibrationRobot"):
        wait_until(f'step 1 shows "{name}"', lambda name=name: s.shown(name))
    s.field("buttonNextCalibrationRobot").click()
    wait_until("the guide shows step 2", lambda: guide().get_attribute("data-step") == "2")
    text = guide().text
    if "P0" not in text or "Record point 0" not in text:
        raise Failure("step 2 does not name mark P0 and its button: " + text)
    current = s.driver.find_elements(By.CSS_SELECTOR, "#guide .mark.current")
    if len(current) != 1 or current[0].get_attribute("data-mark") != "0":
        raise Failure("the drawing does not mark P0 as the one to drive to")
    # The same tool pose for all four marks: points the app must refuse.
    for k in range(4):
        wait_until(f"step {k + 2}", lambda k=k: guide().get_attribute("data-step") == str(k + 2))
        s.field(f"buttonPoint{k}").click()
        wait_until(f"point {k} is listed as recorded", lambda k=k: f"P{k}: 300, 0, 400 mm" in guide().text)
        s.field("buttonNextCalibrationRobot").click()
    wait_until("the guide shows step 6", lambda: guide().get_attribute("data-step") == "6")
    if "1 = exact" not in guide().text:
        raise Failure("step 6 does not say what the accuracy means: " + guide().text)
    s.field("buttonAdoptRobotPoints").click()
    wait_until("the refused adoption is shown", lambda: s.driver.find_element(By.ID, "guide-adoption")
               .get_attribute("data-result") == "refused")
    if "Accuracy of Points not ok" not in guide().text:
        raise Failure("the refusal gives no reason: " + guide().text)
    if s.shown("buttonNextCalibrationRobot"):
        raise Failure("Next is shown after a refused adoption")


def object_detection_call(s):
    """Calls from the page and from the timer land in the history with pose, found flag,
    duration and time."""
    s.ready()
    form = s.driver.find_element(By.ID, "call-form")
    if form.find_element(By.NAME, "cam_name").get_attribute("value") != "Dosen Erkennung":
        raise Failure("the call form does not offer the app's task name")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    cells = wait_until("the page's call is done", lambda: [r["cells"] for r in s.calls()
                                                           if r["status"] == "done" and r["cells"][1] == "page"])[0]
    # time, by, outcome, found, X, Y, Z, A, ms
    if not re.fullmatch(r"\d\d:\d\d:\d\d", cells[0]) or cells[3] != "1":
        raise Failure(f"the call shows no time or found flag: {cells}")
    try:
        x, y, z, a, ms = (float(c) for c in cells[4:9])
    except ValueError:
        raise Failure(f"the call shows no pose or duration: {cells}")
    if not (250 <= x <= 550 and -200 <= y <= 200) or ms < 0:
        raise Failure(f"the pose or duration is not plausible: {cells}")
    summary = s.driver.find_element(By.ID, "last-result").text
    if f"X {x:.1f} Y {y:.1f}" not in summary:
        raise Failure("the last result does not show the pose: " + summary)
    wait_until("the variables list the pose", lambda: '"P1" = X' in s.driver.find_element(By.ID, "variables").text)
    # The pose, mapped back through the stored calibration, lies on one of the red parts.
    mark = wait_until("the pose is marked on the picture", lambda: s.driver.execute_script("""
        const mark = document.getElementById('pose-mark');
        const image = document.getElementById('el-shownImage');
        if (mark.hidden || !image.naturalWidth) return null;
        const box = image.parentElement;
        const scale = Math.min(box.clientWidth / image.naturalWidth, box.clientHeight / image.naturalHeight);
        return [parseFloat(mark.style.left) / scale / image.naturalWidth,
                parseFloat(mark.style.top) / scale / image.naturalHeight];"""))
    h, sat, _ = s.pixel_hsv(*mark)
    if not ((h <= 12 or h >= 168) and sat >= 120):
        raise Failure(f"the pose mark at {mark} is not on a red part (H {h:.0f} S {sat:.0f})")
    wait_until("an automatic call joins the history", lambda: [r for r in s.calls()
                                                               if r["status"] == "done" and r["cells"][1] == "every 2 s"])
    # The log marks the call lines.
    calls = s.driver.execute_script("return Array.from(document.querySelectorAll('#log .call'), (l) => l.textContent);")
    if not any(line.startswith("calling \"Object_detection\"") for line in calls):
        raise Failure("the log does not mark the call lines")


def stale_when_app_or_simulator_stops(s):
    """When the app stops, its values are greyed with the time of their last update;
    when the simulator stops, the page says so instead of showing a broken picture."""
    s.ready()
    s.stop(1)
    wait_until("the badge says the app is gone", lambda: s.driver.find_element(By.ID, "connection").text == "app gone")
    stale = s.driver.find_element(By.ID, "stale").text
    if not re.search(r"last update at \d\d:\d\d:\d\d", stale):
        raise Failure("the stale notice gives no time: " + stale)
    if "stale" not in s.driver.find_element(By.TAG_NAME, "body").get_attribute("class"):
        raise Failure("the app's values are not greyed")
    os.makedirs(s.args.artifacts, exist_ok=True)
    s.driver.save_screenshot(os.path.join(s.args.artifacts, "app_gone.png"))
    s.stop(0)
    wait_until("the badge says the simulator is gone",
               lambda: s.driver.find_element(By.ID, "server").text == "simulator gone")
    if s.driver.find_element(By.ID, "connection").text != "app state unknown":
        raise Failure("the app badge still claims to know the app's state")
    if not s.driver.execute_script(
            "const i = document.getElementById('el-shownImage'); return i.complete && i.naturalWidth > 0;"):
        raise Failure("the last picture is not kept")


def bmp(width, height, pixel):
    """A 24-bit BMP drawn from pixel(x, y) -> (r, g, b), rows stored bottom-up."""
    row_bytes = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * (row_bytes - len(row)))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def sample_mirrored(path):
    """The shipped sample picture mirrored left to right: the same parts, elsewhere."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack("<I", data[10:14])
    width, height = struct.unpack("<ii", data[18:26])
    row_bytes = (width * 3 + 3) // 4 * 4

    def pixel(x, y):
        at = offset + (height - 1 - y) * row_bytes + (width - 1 - x) * 3
        b, g, r = data[at:at + 3]
        return r, g, b
    return bmp(width, height, pixel)


def own_picture_is_detected(s):
    """A picture loaded on the page becomes the simulation picture: an empty one finds
    nothing, the mirrored sample finds a part; anything else is refused."""
    s.ready()
    empty = os.path.join(s.dir, "empty.bmp")
    with open(empty, "wb") as f:
        f.write(bmp(64, 48, lambda x, y: (128, 128, 128)))
    mirrored = os.path.join(s.dir, "mirrored.bmp")
    with open(mirrored, "wb") as f:
        f.write(sample_mirrored(os.path.join(s.args.source, "Data", "SimPic.bmp")))
    text = os.path.join(s.dir, "notes.txt")
    with open(text, "w") as f:
        f.write("not a picture")

    def load(path):
        s.driver.find_element(By.CSS_SELECTOR, "#picture-form input[type=file]").send_keys(path)
        s.driver.find_element(By.CSS_SELECTOR, "#picture-form button[type=submit]").click()

    def call_found():
        before = {r["id"] for r in s.calls()}
        s.driver.find_element(By.CSS_SELECTOR, "#call-form button[type=submit]").click()
        return wait_until("the call is answered", lambda: [r["cells"] for r in s.calls()
                                                           if r["id"] not in before and r["status"] != "pending"])[0]

    load(text)
    wait_until("the text file is refused", lambda: "only BMP, PNG or JPEG" in s.driver.find_element(By.ID, "message").text)
    load(empty)
    wait_until("the empty picture is taken", lambda: "next pass" in s.driver.find_element(By.ID, "picture-note").text)
    wait_until("the empty picture is shown", lambda: s.red_spot()["red"] == 0)
    cells = call_found()
    if cells[3] != "0":
        raise Failure(f"a part was found on an empty picture: {cells}")
    load(mirrored)
    wait_until("the mirrored sample is shown", lambda: s.red_spot()["red"] > 500)
    cells = call_found()
    if cells[3] != "1" or cells[4] == "":
        raise Failure(f"no part was found on the mirrored sample: {cells}")


def layouts(s):
    """No sideways scrolling at 390 px, the picture first below the header at 800 px,
    the picture large at 1920 px; a screenshot of each."""
    for width, height in ((390, 844), (800, 1000), (1920, 1080)):
        s.driver.set_window_size(width, height)
        if width == 390:
            s.ready()
        inner = s.driver.execute_script("return window.innerWidth;")
        wait_until(f"the page fits {inner} px", lambda: s.driver.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth;"))
        header = s.driver.execute_script("return document.querySelector('header').getBoundingClientRect().bottom;")
        box = s.driver.execute_script(
            "const r = document.querySelector('.imagebox').getBoundingClientRect(); return [r.top, r.width];")
        if width == 800 and box[0] > header + 60:
            raise Failure(f"at 800 px the picture starts at {box[0]:.0f} px, the header ends at {header:.0f} px")
        if width == 1920 and box[1] < 900:
            raise Failure(f"at 1920 px the picture is only {box[1]:.0f} px wide")
        os.makedirs(s.args.artifacts, exist_ok=True)
        s.driver.save_screenshot(os.path.join(s.args.artifacts, f"layout_{width}.png"))


# name -> (scenario, simulator options, window size)
SCENARIOS = {
    "image_appears_and_changes": (image_appears_and_changes, (), (1920, 1080)),
    "contrast_button_shows_new_value": (contrast_button_shows_new_value, (), (1400, 900)),
    "filtered_picture_picks_colour": (filtered_picture_picks_colour, (), (1400, 900)),
    "calibration_wizard_guides": (calibration_wizard_guides, (), (1400, 900)),
    "object_detection_call": (object_detection_call, ("--call-every", "2"), (1400, 900)),
    "stale_when_app_or_simulator_stops": (stale_when_app_or_simulator_stops, (), (1400, 900)),
    "own_picture_is_detected": (own_picture_is_detected, (), (1400, 900)),
    "layouts": (layouts, (), (390, 844)),
}


def on_alarm(signum, frame):
    raise Failure(f"the scenario did not finish within {SCENARIO_LIMIT_S} s")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--sim", "--app", "--source", "--artifacts"):
        parser.add_argument(option, required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            print(f"FAILED: {path} is missing; scripts/install-deps.sh installs chromium and chromium-driver",
                  file=sys.stderr)
            return 1
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(SCENARIO_LIMIT_S)
    try:
        scenario, sim_options, size = SCENARIOS[args.scenario]
        with Session(args, args.scenario, sim_options, size) as session:
            scenario(session)
    except Exception as failure:
        signal.alarm(0)
        reason = str(failure) if isinstance(failure, Failure) else repr(failure)
        print(f"FAILED {args.scenario}: {reason}", file=sys.stderr)
        print("0 passed, 1 failed")
        return 1
    signal.alarm(0)
    print(f"{args.scenario}: ok")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
