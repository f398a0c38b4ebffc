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

    def __init__(self, args, name, sim_options=(), size=(1400, 900), prepare=None):
        self.args = args
        self.name = name
        self.sim_options = list(sim_options)
        self.size = size
        self.prepare = prepare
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
        if self.prepare:
            self.prepare(self)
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

    def log_lines(self):
        """The page's log: [time, line] per line."""
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#log > div'), (d) => d.textContent);""")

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


def reason(s, name):
    return s.driver.execute_script(
        "const r = document.querySelector('[data-element=\"' + arguments[0] + '\"] > .reason');"
        "return r && !r.hidden ? r.textContent : '';", name)


def type_into(s, name, text):
    """Types into a field and leaves it, so the page sends the change."""
    field = s.field(name)
    s.driver.execute_script("arguments[0].value = arguments[1];"
                            "arguments[0].dispatchEvent(new Event('change'));", field, text)


def settings_values_and_refusals(s):
    """The app's values are outputs, not fields that revert what is typed; a value the app
    refuses shows the app's reason beside its field until the next change; controls the
    detector ignores are disabled with their reason; check boxes show a definite state,
    and choices carry human names."""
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

    # Refusals, by the app, beside the field, until the next change of it.
    cases = (("OffsetX", "1e9", "farther than 100000 mm", "12"),
             ("Name", "bell \a", "cannot hold", "Dosen Erkennung"))
    for name, refused, why, good in cases:
        type_into(s, name, refused)
        wait_until(f"{name} shows the app's reason", lambda: why in reason(s, name))
        if not reason(s, name).startswith("The app: "):
            raise Failure(f"the reason beside {name} is not marked as the app's: {reason(s, name)}")
        type_into(s, name, good)
        wait_until(f"the reason beside {name} goes with the next change", lambda: reason(s, name) == "")

    # Honest controls.
    if s.field("clickImageStart").tag_name != "button" or s.field("clickImageEnd").tag_name != "button":
        raise Failure("the corner choices are check boxes although the app does not always publish them")
    show_hsv = s.field("checkboxShowHSV")
    if s.driver.execute_script("return arguments[0].indeterminate;", show_hsv):
        raise Failure("'Show HSV limits' has no definite state")
    was = show_hsv.is_selected()
    if was != s.shown("GroupHSVValues"):
        raise Failure("'Show HSV limits' does not show whether the limits are shown")
    show_hsv.click()
    wait_until("the HSV limits follow the check box", lambda: s.shown("GroupHSVValues") != was)
    wait_until("the check box follows the limits", lambda: s.field("checkboxShowHSV").is_selected() != was)
    mask = s.field("picture").find_element(By.CSS_SELECTOR, 'button[data-option="binaryDetectionFrame"]')
    if mask.text != "Detection mask" or "binaryDetectionFrame" not in mask.get_attribute("title"):
        raise Failure(f"the detection mask is offered as {mask.text!r} ({mask.get_attribute('title')!r})")
    colour = s.element("color").find_element(By.CSS_SELECTOR, ".choice-note").text
    if colour != "none chosen":
        raise Failure(f"the colour preset nobody chose reads {colour!r}")

    # Blob mode: the angle settings are not offered, and say why.
    s.choose("DetectorType", "Blob")
    for name in ("angleCombo", "OffsetAngle"):
        wait_until(f"{name} is disabled with its reason in blob mode",
                   lambda name=name: "blob detector finds no orientation" in reason(s, name))
    disabled = s.driver.execute_script("""
        return Array.from(document.querySelectorAll('[data-element="angleCombo"] button, #el-OffsetAngle'))
                    .every((c) => c.disabled);""")
    if not disabled:
        raise Failure("the angle settings can still be used in blob mode")
    s.choose("DetectorType", "Contour")
    wait_until("the angle range is offered again", lambda: reason(s, "angleCombo") == "" and s.driver.execute_script(
        "return !document.querySelector('[data-element=\"angleCombo\"] button').disabled;"))


def image_point(s, x, y):
    """Window coordinates of the picture's point at fractions (x, y), at the current zoom."""
    return s.driver.execute_script("""
        const r = document.getElementById('el-shownImage').getBoundingClientRect();
        return [r.left + arguments[0] * r.width, r.top + arguments[1] * r.height];""", x, y)


def pointer_at(s, x, y):
    """Moves the pointer to the picture's point at fractions (x, y); returns the readout."""
    box = s.driver.find_element(By.CSS_SELECTOR, '[data-element="shownImage"] .imagebox')
    rect = s.driver.execute_script("return arguments[0].getBoundingClientRect().toJSON();", box)
    px, py = image_point(s, x, y)
    ActionChains(s.driver).move_to_element_with_offset(
        box, int(px - rect["left"] - rect["width"] / 2), int(py - rect["top"] - rect["height"] / 2)).perform()
    text = wait_until("the readout shows a pixel", lambda: s.driver.find_element(By.ID, "pixel-readout")
                      .get_attribute("data-pixel"))
    return json.loads(text)


def filtered_picture_picks_colour(s):
    """The picture can be inspected: the readout gives the pixel under the pointer in
    picture coordinates with its RGB and OpenCV HSV, zoom keeps clicks on the right pixel,
    Fit resets it, the shown picture saves as a PNG. A click into the filtered picture picks
    the colour there. The last pass tells how far the parts got."""
    s.ready()
    spot = s.red_spot()
    # A picture being replaced has no size until it is decoded.
    natural = wait_until("the picture's size is known", lambda: s.driver.execute_script(
        "const i = document.getElementById('el-shownImage'); return i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null;"))
    seen = pointer_at(s, spot["x"], spot["y"])
    if abs(seen["x"] - spot["x"] * natural[0]) > 1.5 or abs(seen["y"] - spot["y"] * natural[1]) > 1.5:
        raise Failure(f"the readout gives pixel {seen} for the point at {spot} of a {natural} picture")
    # Each picture is a fresh JPEG of a noisy frame: the colour is checked against the
    # part's, its HSV against an independent conversion of the RGB shown.
    r, g, b = seen["rgb"]
    if not (r > 150 and g < 90 and b < 90):
        raise Failure(f"the readout's RGB {seen['rgb']} is not the red part's")
    h, sat, val = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
    expected = (h * 180, sat * 255, val * 255)
    hue_gap = min(abs(seen["hsv"][0] - expected[0]), 180 - abs(seen["hsv"][0] - expected[0]))
    if hue_gap > 1 or abs(seen["hsv"][1] - expected[1]) > 1 or abs(seen["hsv"][2] - expected[2]) > 1:
        raise Failure(f"the readout's HSV {seen['hsv']} is not OpenCV's {expected} for RGB {seen['rgb']}")

    # Why the parts were or were not found, with the best match against its limit.
    summary = lambda: s.field("DetectionSummary").get_attribute("value")
    wait_until("the last pass is summarised", lambda: re.match(r"\d+ contours? of the colour, \d+ within the size limits, "
                                                               r"\d+ passed the shape test", summary()))
    type_into(s, "MaxContourMatchValue", "0")
    wait_until("a limit of 0 shows the best match beside it",
               lambda: re.search(r"0 passed the shape test \(best match [0-9.e-]+, limit 0\)", summary()))
    type_into(s, "MaxContourMatchValue", "0.2")

    # A PNG of the shown picture, as large as the picture.
    png = s.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () {
          HTMLAnchorElement.prototype.click = click;
          fetch(this.href).then((r) => r.arrayBuffer()).then((b) => {
            const v = new DataView(b);
            done({name: this.download, signature: Array.from(new Uint8Array(b, 0, 8)),
                  width: v.getUint32(16), height: v.getUint32(20)});
          });
        };
        document.getElementById('save-png').click();""")
    if png["signature"] != [137, 80, 78, 71, 13, 10, 26, 10] or [png["width"], png["height"]] != natural \
            or not re.fullmatch(r"ocelix-overview-\d+\.png", png["name"]):
        raise Failure(f"the saved picture is no PNG of the shown {natural} picture: {png}")

    s.choose("picture", "filtered")
    for name in ("PixelColorH", "PixelColorS", "PixelColorV", "buttonAddColor", "buttonAddColorBackground"):
        wait_until(f'"{name}" is shown with the filtered picture', lambda name=name: s.shown(name))
    if s.shown("clickImageStart") or s.shown("PixelColorGrey"):
        raise Failure("region or blob elements are shown with the filtered picture")
    wait_until("the filtered picture is shown", lambda: s.red_spot()["red"] > 500 and s.chosen("picture") == "filtered")
    spot = s.red_spot()
    # Zoomed in four times around the red part and dragged: a click still picks that part.
    x, y = image_point(s, spot["x"], spot["y"])
    s.driver.execute_script("""
        const box = document.querySelector('[data-element="shownImage"] .imagebox');
        for (let i = 0; i < 6; ++i) {
          box.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: arguments[0], clientY: arguments[1],
                                                      bubbles: true, cancelable: true}));
        }""", x, y)
    zoom = s.driver.execute_script("return window.pictureView.zoom;")
    if zoom < 3:
        raise Failure(f"the wheel zoomed only to {zoom}")
    box = s.driver.find_element(By.CSS_SELECTOR, '[data-element="shownImage"] .imagebox')
    before = s.driver.execute_script("return [window.pictureView.x, window.pictureView.y];")
    ActionChains(s.driver).move_to_element(box).click_and_hold().move_by_offset(30, 20).release().perform()
    after = s.driver.execute_script("return [window.pictureView.x, window.pictureView.y];")
    if after == before:
        raise Failure("dragging the zoomed picture does not move it")
    spots = [(spot["x"], spot["y"]), None]
    for point in spots:
        if point is None:
            s.driver.find_element(By.ID, "zoom-reset").click()
            if s.driver.execute_script("return window.pictureView.zoom;") != 1:
                raise Failure("Fit does not show the whole picture again")
            point = (0.97, 0.03)
        expected = s.pixel_hsv(*point)
        px, py = image_point(s, *point)
        rect = s.driver.execute_script("return arguments[0].getBoundingClientRect().toJSON();", box)
        ActionChains(s.driver).move_to_element_with_offset(
            box, int(px - rect["left"] - rect["width"] / 2), int(py - rect["top"] - rect["height"] / 2)).click().perform()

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
            raise Failure(f"the pick at ({point[0]:.3f}, {point[1]:.3f}) shows H/S/V {shown}; the picture has "
                          f"H {expected[0]:.0f} S {expected[1]:.0f} V {expected[2]:.0f} there")
    red = s.pixel_hsv(spot["x"], spot["y"])
    if not ((red[0] <= 12 or red[0] >= 168) and red[1] >= 120):
        raise Failure(f"the spot {spot} is not on a red part: {red}")


PICKED = ("PixelColorH", "PixelColorS", "PixelColorV")


def set_tool_pose(s, x, y, z):
    form = s.driver.find_element(By.ID, "tcp-form")
    for axis, value in (("x", x), ("y", y), ("z", z)):
        field = form.find_element(By.NAME, axis)
        field.clear()
        field.send_keys(str(value))
    before = len(s.log_lines())
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    # Each pose set on the page is logged once, with its time.
    wait_until(f"the tool pose {x}, {y}, {z} is logged", lambda: any(
        f"page: tool pose set to X {x} Y {y} Z {z} " in line for line in s.log_lines()[before:]))


def calibration_wizard_guides(s):
    """The whole walk: the wizard says where it is and what to do, a mark not recorded
    reads so (never 0, 0, 0), Back shows the recorded point, a refused adoption shows its
    measure and goes away when the point is recorded again, step 8 names only settings on
    the screen, and Cancel clears the walk; the wizard is in view on a 1400x900 window."""
    s.ready()
    guide = lambda: s.driver.find_element(By.ID, "guide")
    step = lambda: guide().get_attribute("data-step")
    points = lambda: [li.text for li in s.driver.find_elements(By.CSS_SELECTOR, "#guide-points li")]
    readouts = lambda: [s.field(n).get_attribute("value") for n in ("PointCoordinateX", "PointCoordinateY",
                                                                     "PointCoordinateZ")]
    adoption = lambda: s.driver.find_element(By.ID, "guide-adoption")

    def press(name, to_step):
        s.field(name).click()
        wait_until(f"{name} leads to step {to_step}", lambda: step() == str(to_step))

    top = s.driver.execute_script("return document.getElementById('panel-calibration').getBoundingClientRect().top;")
    if top > s.size[1] - 150:
        raise Failure(f"the wizard starts {top:.0f} px down a {s.size[1]} px window")
    wait_until("the guide shows step 0", lambda: step() == "0")
    press("buttonStartCalibration", 1)
    if "calibration sheet" not in guide().text or "Next" not in guide().text:
        raise Failure("step 1 does not say what to do: " + guide().text)
    press("buttonNextCalibrationRobot", 2)
    text = guide().text
    if "P0" not in text or "Record point 0" not in text:
        raise Failure("step 2 does not name mark P0 and its button: " + text)
    current = s.driver.find_elements(By.CSS_SELECTOR, "#guide .mark.current")
    if len(current) != 1 or current[0].get_attribute("data-mark") != "0":
        raise Failure("the drawing does not mark P0 as the one to drive to")
    wait_until("no mark reads as recorded", lambda: points() == [f"P{k}: not recorded yet" for k in range(4)])
    wait_until("the point's fields say it is not recorded", lambda: readouts() == ["not recorded yet"] * 3)

    # The sample's pattern (arms 100 and 70 mm, mirrored as the camera sees the
    # table), P3 off its place on the sheet by 10 mm over the 100 mm arm:
    # accuracy 11, refused.
    poses = [(300, 0, 400), (300, 100, 400), (370, 0, 400), (324, 20, 400)]
    for k, pose in enumerate(poses):
        if k > 0:
            wait_until(f"P{k}'s fields say it is not recorded", lambda: readouts() == ["not recorded yet"] * 3)
        set_tool_pose(s, *pose)
        s.field(f"buttonPoint{k}").click()
        listed = f"P{k}: {pose[0]}, {pose[1]}, {pose[2]} mm"
        wait_until(f"point {k} is listed as recorded", lambda: listed in points())
        wait_until(f"point {k}'s fields show it", lambda: readouts() == [str(v) for v in pose])
        if k == 1:
            # Back shows the point recorded before, as recorded.
            press("buttonBackCalibrationRobot", 2)
            wait_until("Back shows P0's values", lambda: readouts() == ["300", "0", "400"])
            press("buttonNextCalibrationRobot", 3)
        press("buttonNextCalibrationRobot", k + 3)
    if "1 = exact" not in guide().text:
        raise Failure("step 6 does not say what the accuracy means: " + guide().text)
    s.field("buttonAdoptRobotPoints").click()
    wait_until("the refused adoption is shown", lambda: adoption().get_attribute("data-result") == "refused")
    text = adoption().text
    if "Accuracy of Points not ok" not in text or not re.search(r"accuracy 11\b", text):
        raise Failure("the refusal gives no reason or measure: " + text)
    if s.shown("buttonNextCalibrationRobot"):
        raise Failure("Next is shown after a refused adoption")

    # Back to P3, recorded where it belongs: the refusal goes, the adoption succeeds.
    press("buttonBackCalibrationRobot", 5)
    set_tool_pose(s, 314, 20, 400)
    s.field("buttonPoint3").click()
    wait_until("P3 is listed with its new place", lambda: "P3: 314, 20, 400 mm" in points())
    press("buttonNextCalibrationRobot", 6)
    if adoption().text:
        raise Failure("the refusal of the old points is still shown: " + adoption().text)
    s.field("buttonAdoptRobotPoints").click()
    wait_until("the adoption is shown", lambda: adoption().get_attribute("data-result") == "adopted")
    wait_until("Next is offered", lambda: s.shown("buttonNextCalibrationRobot"))
    press("buttonNextCalibrationRobot", 7)
    press("buttonNextCalibrationRobot", 8)
    # The mark search uses the image filter whatever the detector; the guide names only what is shown.
    text = guide().text
    if "Image filter" not in text or "blob" in text.lower():
        raise Failure("step 8 points at settings that are not on the screen: " + text)
    if not s.driver.find_element(By.ID, "panel-filter").is_displayed():
        raise Failure("the image filter the guide names is not shown")
    press("buttonCancelCalibrationRobot", 0)
    wait_until("Cancel clears the last point's values", lambda: readouts() == ["unknown"] * 3)
    press("buttonStartCalibration", 1)
    press("buttonNextCalibrationRobot", 2)
    wait_until("a new walk has no recorded mark", lambda: points() == [f"P{k}: not recorded yet" for k in range(4)])
    wait_until("nor shows the old walk's values", lambda: readouts() == ["not recorded yet"] * 3)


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
    # time, by, outcome, found, count, score, X, Y, Z, A, ms
    if not re.fullmatch(r"\d\d:\d\d:\d\d", cells[0]) or cells[3] != "1":
        raise Failure(f"the call shows no time or found flag: {cells}")
    try:
        x, y, z, a, ms = (float(c) for c in cells[6:11])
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
    # The log marks the call lines, gives each line its time and says each outcome once.
    calls = s.driver.execute_script("return Array.from(document.querySelectorAll('#log .call'), (l) => l.textContent);")
    if not any(re.match(r"\d\d:\d\d:\d\d calling \"Object_detection\"", line) for line in calls):
        raise Failure(f"the log does not mark the call lines with their time: {calls[:3]}")
    lines = s.log_lines()
    untimed = [line for line in lines if not re.match(r"\d\d:\d\d:\d\d ", line)]
    if untimed:
        raise Failure(f"log lines without a time: {untimed[:3]}")
    done = [line for line in lines if re.search(r"call \d+:? done", line)]
    if not done or any(": done" in line for line in done):
        raise Failure(f"the log says a call's outcome twice or not at all: {done}")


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
    nothing, the mirrored sample finds a part; anything else is refused. The call that
    found nothing is in the record, and its picture becomes the simulation picture again."""
    s.ready()
    empty = os.path.join(s.dir, "empty.bmp")
    with open(empty, "wb") as f:
        # Of the configured size: a picture of another size gives no pose.
        f.write(bmp(640, 480, lambda x, y: (128, 128, 128)))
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

    note = lambda: s.driver.find_element(By.ID, "picture-note")
    load(text)
    # The refusal stands beside the upload field until the next upload.
    wait_until("the text file is refused beside the field", lambda: "only BMP, PNG or JPEG" in note().text
               and note().get_attribute("data-outcome") == "refused")
    wait_until("the refusal is logged", lambda: any("page: picture refused: only BMP" in line for line in s.log_lines()))
    s.driver.find_element(By.CSS_SELECTOR, "#tcp-form button[type=submit]").click()
    wait_until("the tool pose is logged", lambda: any("page: tool pose set to" in line for line in s.log_lines()))
    if "only BMP, PNG or JPEG" not in note().text:
        raise Failure("the upload's refusal went away before the next upload: " + note().text)
    load(empty)
    wait_until("the empty picture is taken", lambda: "next pass" in note().text
               and note().get_attribute("data-outcome") == "taken")
    wait_until("the empty picture is shown", lambda: s.red_spot()["red"] == 0)
    cells = call_found()
    if cells[3] != "0":
        raise Failure(f"a part was found on an empty picture: {cells}")
    # The failed call joins the record above the upload form a moment after its
    # answer; clicking before that could hit whatever moved under the pointer.
    wait_until("the record lists the failed call", lambda: s.driver.execute_script(
        "return document.querySelectorAll('#record tbody tr').length === 1;"))
    load(mirrored)
    wait_until("the mirrored sample is shown", lambda: s.red_spot()["red"] > 500)
    cells = call_found()
    if cells[3] != "1" or cells[6] == "":
        raise Failure(f"no part was found on the mirrored sample: {cells}")
    # Beside the picture field, which picture the simulation plays.
    source = s.driver.find_element(By.CSS_SELECTOR, '#panel-picture [data-element="SimulationSource"] output')
    wait_until("the simulation source is shown beside the picture field",
               lambda: source.get_attribute("value") == "picture ./Data/SimPic.bmp")
    # The call that found nothing is in the record (failed calls are kept); its
    # picture, opened from the list, brings the empty picture back.
    entry = wait_until("the record lists the call that found nothing", lambda: s.driver.execute_script("""
        const rows = Array.from(document.querySelectorAll('#record tbody tr'));
        const row = rows.find((r) => r.cells[3].textContent === '0' && r.querySelector('img.thumb'));
        return rows.length === 1 && row ? row.dataset.entry : null;"""))
    s.driver.find_element(By.CSS_SELECTOR, f'#record tbody tr[data-entry="{entry}"]').click()
    sizes = wait_until("the recorded picture, its drawing and thumbnail are shown", lambda: s.driver.execute_script("""
        const loaded = (i) => i && i.complete && i.naturalWidth > 0 ? i.naturalWidth : 0;
        const widths = [loaded(document.getElementById('record-picture')),
                        loaded(document.getElementById('record-drawing')),
                        loaded(document.querySelector('#record tbody tr.chosen img.thumb'))];
        return widths.every((w) => w > 0) ? widths : null;"""))
    if sizes[2] != 96:
        raise Failure(f"the thumbnail is {sizes[2]} pixels wide, not 96")
    s.driver.find_element(By.ID, "record-use").click()
    use_note = lambda: s.driver.find_element(By.ID, "record-use-note")
    wait_until("the recorded picture is taken", lambda: use_note().get_attribute("data-outcome") == "taken")
    wait_until("the recorded empty picture is shown", lambda: s.red_spot()["red"] == 0)
    wait_until("its use is logged", lambda: any(f"page: recorded picture {entry}: " in line for line in s.log_lines()))


def layouts(s):
    """No sideways scrolling at 390 px, the picture first below the header at 800 px,
    the picture large at 1920 px; a screenshot of each."""
    for width, height in ((390, 844), (800, 1000), (1920, 1080)):
        s.driver.set_window_size(width, height)
        if width == 390:
            s.ready()
            # Rows in the table and points in the plot, for their layout.
            wait_until("a call has found a part", lambda: [r for r in s.calls() if r["status"] == "done"])
        inner = s.driver.execute_script("return window.innerWidth;")
        wait_until(f"the page fits {inner} px", lambda: s.driver.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth;"))
        header = s.driver.execute_script("return document.querySelector('header').getBoundingClientRect().bottom;")
        box = s.driver.execute_script(
            "const r = document.querySelector('.imagebox').getBoundingClientRect(); return [r.top, r.width];")
        if width == 800 and box[0] > header + 60:
            raise Failure(f"at 800 px the picture starts at {box[0]:.0f} px, the header ends at {header:.0f} px")
        tops = s.driver.execute_script("""
            const top = (id) => document.getElementById(id).getBoundingClientRect().top;
            return {picture: document.getElementById('picture-slot').getBoundingClientRect().bottom,
                    results: top('panel-results'), screen: top('screen'), wizard: top('wizard-slot')};""")
        if width <= 800 and not (tops["picture"] <= tops["results"] <= tops["picture"] + 30
                                 and tops["results"] < tops["screen"] and tops["results"] < tops["wizard"]):
            raise Failure(f"at {width} px what the robot got is not right under the picture: {tops}")
        table = s.driver.execute_script("""
            const box = document.querySelector('.table-box');
            const plot = document.getElementById('plot');
            return {fits: box.scrollWidth <= box.clientWidth, widths: [box.scrollWidth, box.clientWidth], header: document.querySelector('#calls thead').textContent,
                    plotScale: plot.width / (window.devicePixelRatio || 1) / plot.clientWidth,
                    font: Number(plot.dataset.fontPx)};""")
        if not table["fits"]:
            raise Failure(f"at {width} px the table of calls does not fit: {table}")
        if not all(unit in table["header"] for unit in ("mm", "\u00b0", "ms")):
            raise Failure("the table's header gives no units: " + table["header"])
        if abs(table["plotScale"] - 1) > 0.02 or table["font"] * table["plotScale"] < 11:
            raise Failure(f"at {width} px the plot's text is drawn scaled down: {table}")
        if width == 1920 and box[1] < 900:
            raise Failure(f"at 1920 px the picture is only {box[1]:.0f} px wide")
        os.makedirs(s.args.artifacts, exist_ok=True)
        s.driver.save_screenshot(os.path.join(s.args.artifacts, f"layout_{width}.png"))


def play_board_pictures(s):
    """Before the app starts: its simulation plays a folder of chessboard pictures, a board held in front of
    the camera in another pose in each."""
    folder = os.path.join(s.dir, "Data", "Boards")
    subprocess.run([s.args.board_pictures, folder, "16"], check=True, timeout=120)
    config = os.path.join(s.dir, "rcapp.xml")
    with open(config) as f:
        text = f.read()
    played = text.replace('SimulationImageFile="./Data/SimPic.bmp"', 'SimulationImageFile="./Data/Boards/"')
    if played == text:
        raise Failure("the shipped rcapp.xml names no ./Data/SimPic.bmp to replace")
    with open(config, "w") as f:
        f.write(played)


def camera_model_panel(s):
    """The camera model from the screen, from the first picture to a model in use: the board's
    settings refuse what makes no board, pictures are taken until the boards cover the picture
    (the count and the drawing follow each one), the model is made beside the screen's work,
    shown with its terms, put in use, and the state in use changes."""
    s.ready()
    text = lambda name: s.field(name).get_attribute("value") or ""
    wait_until("the panel shows the board", lambda: s.field("BoardColumns").get_attribute("value") == "9"
               and s.field("BoardRows").get_attribute("value") == "6"
               and s.field("BoardSquareSize").get_attribute("value") == "20")
    wait_until("no model is in use", lambda: text("CameraModelInUse").startswith("None"))
    type_into(s, "BoardColumns", "1")
    wait_until("the refused board shows the app's reason", lambda: "not a whole number of inner corners"
               in reason(s, "BoardColumns"))
    wait_until("the field shows the board kept", lambda: s.field("BoardColumns").get_attribute("value") == "9")

    counts = None
    for take in range(1, 41):
        s.field("buttonTakeModelPicture").click()
        # The count, and once the board search is done, what the newest picture shows.
        summary = wait_until(f"picture {take} is counted and searched", lambda take=take: re.match(
            rf"{take} pictures?, (\d+) shows? the board, covering (\d+) % of the picture; Picture_\d+\.png shows",
            text("ModelPicturesSummary")))
        counts = (int(summary.group(1)), int(summary.group(2)))
        if counts[0] >= 12 and counts[1] >= 65:
            break
    else:
        raise Failure(f"40 pictures give {counts[0]} boards covering {counts[1]} % of the picture")
    size = wait_until("the coverage drawing is shown", lambda: s.driver.execute_script(
        "const i = document.getElementById('el-ModelCoverageImage');"
        "return i.complete && i.naturalWidth > 0 && !i.hidden ? [i.naturalWidth, i.naturalHeight] : null;"))
    if size != [640, 480]:
        raise Failure(f"the coverage drawing is {size}, not of the camera's 640 x 480")

    s.field("buttonMakeCameraModel").click()
    made = wait_until("the model is made", lambda: text("resultMakeCameraModel").startswith("Model made from")
                      and text("resultMakeCameraModel"), timeout=150)
    if not made.endswith("; not in use yet") or not text("CameraModelTerms").startswith("fx "):
        raise Failure(f"the made model reads {made!r} with the terms {text('CameraModelTerms')!r}")
    if not text("CameraModelInUse").startswith("None"):
        raise Failure("the model was put in use before Use model: " + text("CameraModelInUse"))
    s.field("buttonUseCameraModel").click()
    wait_until("the model is put in use", lambda: text("resultUseCameraModel").startswith("Model put in use: RMS"))
    wait_until("the state shows the model in use",
               lambda: text("CameraModelInUse").startswith("./Data/CameraModel.yml: 640 x 480, RMS"))
    if not os.path.exists(os.path.join(s.dir, "Data", "CameraModel.yml")):
        raise Failure("the model in use is not stored as Data/CameraModel.yml")


# name -> (scenario, simulator options, window size[, preparation before the programs start])
SCENARIOS = {
    "image_appears_and_changes": (image_appears_and_changes, (), (1920, 1080)),
    "settings_values_and_refusals": (settings_values_and_refusals, (), (1400, 900)),
    "filtered_picture_picks_colour": (filtered_picture_picks_colour, (), (1400, 900)),
    "calibration_wizard_guides": (calibration_wizard_guides, (), (1400, 900)),
    "object_detection_call": (object_detection_call, ("--call-every", "2"), (1400, 900)),
    "stale_when_app_or_simulator_stops": (stale_when_app_or_simulator_stops, (), (1400, 900)),
    "own_picture_is_detected": (own_picture_is_detected, (), (1400, 900)),
    "layouts": (layouts, ("--call-every", "1"), (390, 844)),
    "camera_model_panel": (camera_model_panel, (), (1400, 900), play_board_pictures),
}


def on_alarm(signum, frame):
    raise Failure(f"the scenario did not finish within {SCENARIO_LIMIT_S} s")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--sim", "--app", "--source", "--artifacts"):
        parser.add_argument(option, required=True)
    parser.add_argument("--board-pictures", help="the program that draws chessboard pictures")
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
        scenario, sim_options, size, *prepare = SCENARIOS[args.scenario]
        with Session(args, args.scenario, sim_options, size, *prepare) as session:
            scenario(session)
    except Exception as failure:
        signal.alarm(0)
        reason = str(failure) if isinstance(failure, Failure) else repr(failure)
        if isinstance(failure, WebDriverException) and failure.msg:
            reason += ": " + failure.msg
        print(f"FAILED {args.scenario}: {reason}", file=sys.stderr)
        print("0 passed, 1 failed")
        return 1
    signal.alarm(0)
    print(f"{args.scenario}: ok")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
