#!/usr/bin/env python3
"""Browser tests of the simulator's page: headless chromium, driven through
chromedriver, works the real app's screen on the shipped sample data.

Usage: screen_test.py --sim SIM --app APP --source REPO --artifacts DIR SCENARIO
"""

import argparse
import colorsys
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError as missing:
    print(f"FAILED: {sys.executable} cannot import selenium ({missing}); scripts/install-deps.sh installs "
          "python3-selenium for Debian's /usr/bin/python3", file=sys.stderr)
    sys.exit(1)

# The whole scenario, set-up included, must end well within a minute.
SCENARIO_LIMIT_S = 55
BROWSER_START_LIMIT_S = 25
WAIT_S = 15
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


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1500,1250", "--user-data-dir=" + profile):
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

    def __init__(self, args, name):
        self.args = args
        self.name = name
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
        self.start([self.args.sim, "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0"], sim_out)
        grpc = wait_until("the simulator listens", lambda: self.find(sim_out, r"listening on (127\.0\.0\.1:\d+)"))
        self.url = wait_until("the simulator serves its page", lambda: self.find(sim_out, r"web page on (http://\S+)"))
        self.start([self.args.app, grpc], os.path.join(self.dir, "app.out"))
        self.app_started = time.monotonic()
        self.driver = start_browser(os.path.join(self.dir, "profile"))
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
        """Waits for the app's picture and settings, and for the app to take input."""
        wait_until("the picture appears", lambda: self.driver.execute_script(
            "const i = document.getElementById('el-shownImage'); return i.complete && i.naturalWidth > 0;"))
        wait_until("the settings are published", lambda: self.field("ContrastValue").get_attribute("value") != "")
        # The app ignores input during its first second.
        time.sleep(max(0.0, 1.5 - (time.monotonic() - self.app_started)))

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

    def choose(self, name, option):
        Select(self.field(name)).select_by_value(option)


# --- scenarios ---------------------------------------------------------------

def image_appears_and_changes(s):
    s.ready()
    first = s.image_sequence()
    wait_until("the picture is streamed on", lambda: s.image_sequence() > first + 2)
    overview = s.red_spot()
    if overview["red"] < 500:
        raise Failure(f"the overview shows no red parts: {overview}")
    s.choose("picture", "binaryDetectionFrame")
    # The detection frame is black and white: not one red pixel once it is shown.
    wait_until("the binary detection frame replaces the overview", lambda: s.red_spot()["red"] == 0)
    if s.driver.find_element(By.ID, "connection").text.find("connected") < 0:
        raise Failure("the page does not show the app connected")


def contrast_button_shows_new_value(s):
    s.ready()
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
            if "" in texts:
                return False
            h, sat, val = (float(t) for t in texts)
            # The page's picture is a JPEG of the filtered frame, so allow some difference;
            # hue is on a circle and means little for a grey pixel.
            hue_gap = min(abs(h - expected[0]), 180 - abs(h - expected[0]))
            return (expected[1] <= 60 or hue_gap <= 8) and abs(sat - expected[1]) <= 40 and abs(val - expected[2]) <= 40

        try:
            wait_until("the picked colour is shown", shows_expected, timeout=5)
        except Failure:
            shown = [s.field(n).get_attribute("value") for n in PICKED]
            raise Failure(f"the pick at ({x:.3f}, {y:.3f}) shows H/S/V {shown}; the picture has "
                          f"H {expected[0]:.0f} S {expected[1]:.0f} V {expected[2]:.0f} there")
    red = s.pixel_hsv(spot["x"], spot["y"])
    if not ((red[0] <= 12 or red[0] >= 168) and red[1] >= 120):
        raise Failure(f"the spot {spot} is not on a red part: {red}")


PICKED = ("PixelColorH", "PixelColorS", "PixelColorV")


def calibration_wizard_starts(s):
    s.ready()
    wait_until("only the start button of the wizard is shown", lambda: s.shown("buttonStartCalibration")
               and not s.shown("buttonNextCalibrationRobot"))
    s.field("buttonStartCalibration").click()
    for name in ("TextDescriptionRobotCalibration", "TextDescriptionRobotCalibration3", "buttonBackCalibrationRobot",
                 "buttonNextCalibrationRobot", "buttonCancelCalibrationRobot"):
        wait_until(f'step 1 shows "{name}"', lambda name=name: s.shown(name))
    for name in ("buttonStartCalibration", "buttonPoint0", "buttonAdoptRobotPoints", "TextDescriptionRobotCalibration2"):
        if s.shown(name):
            raise Failure(f'step 1 shows "{name}"')


def object_detection_call(s):
    s.ready()
    form = s.driver.find_element(By.ID, "call-form")
    if form.find_element(By.NAME, "cam_name").get_attribute("value") != "Dosen Erkennung":
        raise Failure("the call form does not offer the app's task name")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    done = wait_until("the call is done", lambda: s.driver.find_elements(By.CSS_SELECTOR, "#calls li[data-status=done]"))
    text = done[0].text
    if '"Found" = 1' not in text or not re.search(r'"P1" = X -?[\d.]+ Y -?[\d.]+ Z -?[\d.]+ A -?[\d.]+', text):
        raise Failure("the call shows no found flag and pose: " + text)
    wait_until("the variables list the pose", lambda: '"P1" = X' in s.driver.find_element(By.ID, "variables").text)


SCENARIOS = {f.__name__: f for f in (image_appears_and_changes, contrast_button_shows_new_value,
                                     filtered_picture_picks_colour, calibration_wizard_starts, object_detection_call)}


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
        with Session(args, args.scenario) as session:
            SCENARIOS[args.scenario](session)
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
