#!/usr/bin/env python3
"""Share of one core that headless Chromium uses while a song page plays, the
page's own idle share subtracted: every process of a private browser is
summed (the audio worklet runs in the page's renderer, the sound output in
the audio service). Also renders the page offline once and prints its speed.

Usage: /usr/bin/python3 bench/web_cpu_share.py [SITE] [SECONDS] [SCREENSHOT.png]
(SITE: the web build's site folder, default build/web/web/site)."""
import functools
import http.server
import os
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


# The page's start (compiling the engine, the first layout) is over by then:
# it belongs to neither the idle nor the playing share.
SETTLE_SECONDS = 5


def cpu_seconds(profile):
    """User and system time of every process started with this profile."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if profile.encode() not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total / tick


def share(profile, seconds):
    c0, t0 = cpu_seconds(profile), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(profile) - c0) / (time.monotonic() - t0)


def main():
    site = sys.argv[1] if len(sys.argv) > 1 else "build/web/web/site"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=900,600", "--user-data-dir=" + profile):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            for song in ("a", "b"):
                driver.get("%s/playtune-%s.html" % (base, song))
                WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "play").is_enabled())
                time.sleep(SETTLE_SECONDS)
                idle = share(profile, seconds)
                driver.find_element(By.ID, "play").click()
                WebDriverWait(driver, 20).until(
                    lambda d: d.execute_script("return window.playtune && playtune.startFrame !== null"))
                playing = share(profile, seconds)
                if shot and song == "a":
                    driver.save_screenshot(shot)
                driver.find_element(By.ID, "play").click()
                print("playtune-%s: Chromium %.1f%% of one core playing, %.1f%% idle: %.1f%% for the song"
                      % (song, 100 * playing, 100 * idle, 100 * (playing - idle)))
                driver.get("%s/playtune-%s.html?render=60&seed=1" % (base, song))
                WebDriverWait(driver, 120).until(
                    lambda d: d.find_element(By.ID, "render-sha256").text != "")
                print("playtune-%s offline: %s" % (song, driver.find_element(By.ID, "message").text))
        finally:
            driver.quit()
            server.shutdown()


if __name__ == "__main__":
    main()
