#!/usr/bin/env python3
"""The song pages in a real browser (headless Chromium through its WebDriver):
the banner as the console player prints it, playback after a click with the
spinner turning and sound coming out, Escape and the button stopping it, the
offline render's SHA-256 equal to playtune-render's, and one clear sentence
where WebAssembly is missing."""
import argparse
import functools
import hashlib
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
GLYPHS = "|/-\\"
# The spinner's glyph as the page shows it: the one line of its reel that
# is hit at the middle of the spinner's box ("" while it is hidden), so the
# check sees what a listener sees, not the reel's position.
SHOWN_GLYPH = """
  const spinner = document.getElementById('spinner');
  if (spinner.hidden) return '';
  const box = spinner.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit !== null && hit.parentElement.parentElement === spinner ? hit.textContent : '?';
"""
# (song, seconds, seed): two seeds each, one of them the whole song with its
# tails (None: as long as playtune-render makes it by default); by 4.5 s the
# songs and the seeds all sound different.
RENDERS = [("a", None, "1"), ("a", "4.5", "4000000000"), ("b", None, "1"), ("b", "4.5", "77")]

failures = 0


def check(ok, what):
    global failures
    print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)
    failures += not ok


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def console_banner(player, work):
    """What the console player prints before its spinner: it is run with no
    sound server and an Escape waiting on its input, so it stops at once."""
    env = dict(os.environ, PULSE_SERVER="unix:" + os.path.join(work, "nobody-here"))
    env.pop("DISPLAY", None)
    out = subprocess.run([player], input=b"\x1b", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, timeout=30).stdout
    return out.decode("utf-8")


def wait_for(driver, script, seconds, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: d.execute_script(script))
    except WebDriverException:
        check(False, what)
        for entry in driver.get_log("browser"):
            print("     browser: %s" % entry["message"])
        return None


def page_shows_banner(driver, base, song, banner):
    driver.get("%s/playtune-%s.html" % (base, song))
    if not wait_for(driver, "return !document.getElementById('play').disabled", 20,
                    "playtune-%s: the page gets ready" % song):
        return False
    text = driver.execute_script("return document.getElementById('banner').textContent")
    check(text == banner, "playtune-%s: the banner reads as the console prints it" % song)
    links = [(a.get_attribute("href"), a.text)
             for a in driver.find_elements(By.CSS_SELECTOR, "#banner a")]
    urls = re.findall(r"https?://\S+", banner)
    check(len(urls) == 3 and [href.rstrip("/") for href, _ in links] == [u.rstrip("/") for u in urls]
          and [t for _, t in links] == urls,
          "playtune-%s: the three link lines are links (%s)" % (song, ", ".join(t for _, t in links)))
    return True


def plays_and_stops(driver, song, stop_with_escape):
    label = "playtune-%s" % song
    driver.find_element(By.ID, "play").click()
    if wait_for(driver, "return window.playtune && playtune.startFrame !== null", 15,
                label + ": the song starts after a click") is None:
        return
    # Wait until the song itself is heard, then watch the spinner for 2.5 s.
    wait_for(driver, "return playtune.heardFrames() > 0", 10, label + ": the song's first frame is heard")
    glyphs, heard, peak = [], [], 0.0
    start = time.monotonic()
    while time.monotonic() - start < 2.5:
        glyphs.append(driver.execute_script(SHOWN_GLYPH))
        h, p = driver.execute_script("return [playtune.heardFrames(), playtune.peak()]")
        heard.append(h)
        peak = max(peak, p)
        time.sleep(0.03)
    elapsed = time.monotonic() - start
    # A late poll may miss a glyph (a step of two), but the spinner never turns back.
    steps = [(GLYPHS.find(b) - GLYPHS.find(a)) % 4 for a, b in zip(glyphs, glyphs[1:]) if a != b]
    check(all(g in GLYPHS for g in glyphs) and len(steps) >= 6 and 3 not in steps,
          "%s: the spinner steps forward through | / - \\ (%d changes)" % (label, len(steps)))
    # One step per 250 ms of audio heard, and the audio heard keeps up with the clock.
    heard_s = (heard[-1] - heard[0]) / 44100.0
    turned = sum(steps)
    check(abs(turned - heard_s / 0.25) <= 2, "%s: %d steps in %.2f s heard" % (label, turned, heard_s))
    check(abs(heard_s - elapsed) < 0.5, "%s: %.2f s heard in %.2f s" % (label, heard_s, elapsed))
    check(peak > 0.01, "%s: the audio is not silent (peak %.3f)" % (label, peak))
    if stop_with_escape:
        driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        how = "Escape"
    else:
        driver.find_element(By.ID, "play").click()
        how = "the button"
    stopped = wait_for(driver, "return !playtune.playing && document.getElementById('play').textContent === 'Play'",
                       5, "%s: %s stops it" % (label, how))
    if stopped:
        check(driver.execute_script(SHOWN_GLYPH) == "",
              "%s: %s stops it and clears the spinner" % (label, how))


def render_hash(render, song, seconds, seed):
    """playtune-render's SHA-256 and the length it rendered, in seconds."""
    length = ["--seconds", seconds] if seconds else []
    out = subprocess.run([render, "--song", song, "--seed", seed, "--format", "f32", "-o", "-"] + length,
                         stdout=subprocess.PIPE, check=True).stdout
    # The shortest decimal of frames / 44100 gives the same frame count back.
    return hashlib.sha256(out).hexdigest(), seconds or repr(len(out) // 8 / 44100.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", required=True)
    ap.add_argument("--player", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(CHROMEDRIVER):
        print("SKIP: chromium, chromium-driver or python3-selenium is missing; "
              "scripts/install-deps.sh --test installs them")
        return 77
    if not os.path.exists(os.path.join(args.site, "playtune-a.html")):
        print("SKIP: no web build in %s" % args.site)
        return 77
    os.makedirs(args.work, exist_ok=True)
    banner = console_banner(args.player, args.work)
    check(banner.startswith("\nsong title:"), "the console player prints its banner")

    server = serve(args.site)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory(dir=args.work) as profile:
        driver = start_browser(profile)
        try:
            for song, escape in (("a", True), ("b", False)):
                if page_shows_banner(driver, base, song, banner):
                    plays_and_stops(driver, song, escape)

            for song, seconds, seed in RENDERS:
                want, seconds = render_hash(args.render, song, seconds, seed)
                driver.get("%s/playtune-%s.html?render=%s&seed=%s" % (base, song, seconds, seed))
                got = wait_for(driver, "return document.getElementById('render-sha256').textContent", 150,
                               "playtune-%s: the offline render finishes" % song)
                check(got == want, "playtune-%s?render=%s&seed=%s: SHA-256 %s equals playtune-render's"
                      % (song, seconds, seed, got))

            driver.get("%s/playtune-a.html?render=soon" % base)
            said = wait_for(driver, "return document.getElementById('message').textContent", 20,
                            "a bad render request is answered")
            check(said is not None and "render=soon" in said and
                  driver.execute_script("return document.getElementById('render-sha256').textContent") == "",
                  "a bad render request names the value and writes no hash: %r" % said)

            # A browser without WebAssembly.
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": "delete globalThis.WebAssembly;"})
            driver.get("%s/playtune-a.html" % base)
            shown = wait_for(driver, "return !document.getElementById('unsupported').hidden", 20,
                             "without WebAssembly the page says so")
            if shown:
                sentence = driver.find_element(By.ID, "unsupported").text
                check(sentence.endswith(".") and sentence.count(". ") == 0 and "WebAssembly" in sentence
                      and driver.find_element(By.ID, "play").get_attribute("disabled") is not None,
                      "without WebAssembly: one sentence, no play button: %r" % sentence)
        finally:
            driver.quit()
            server.shutdown()
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
