#!/usr/bin/env python3
"""Share of one core that headless Chromium uses while a song page plays, the
page's own idle share subtracted: every process of a private browser is
summed (the audio worklet runs in the page's renderer, the sound output in
the audio service). Also renders the page offline once and prints its speed.

Usage: /usr/bin/python3 bench/web_cpu_share.py [SITE] [SECONDS] [SCREENSHOT.png]
(SITE: the web build's site folder, default build/web/web/site). With
PLAYTUNE_THREADS=1 in the environment it also prints where the playing share
goes, thread by thread (process type: thread name), largest first."""
import collections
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


# The page's start (compiling the engine, the first layout) and the song's
# (the worklet's start, the engine's optimised code) are over by then: they
# belong to neither the idle nor the playing share, which are what a
# listener's machine pays for as long as the page is open or playing.
SETTLE_SECONDS = 5


def cpu_seconds(profile):
    """User and system time of every thread of every process started with
    this profile, by process type and thread name."""
    tick = os.sysconf("SC_CLK_TCK")
    times = collections.Counter()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
            if profile.encode() not in command:
                continue
            # A child rewrites its command line into one string: split on both.
            kind = "browser"
            for arg in command.replace(b"\0", b" ").split(b" "):
                if arg.startswith(b"--type="):
                    kind = arg[len(b"--type="):].decode()
            for tid in os.listdir("/proc/%s/task" % pid):
                with open("/proc/%s/task/%s/stat" % (pid, tid)) as f:
                    stat = f.read()
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                fields = stat.rsplit(")", 1)[1].split()
                times[kind + ": " + name] += (int(fields[11]) + int(fields[12])) / tick
        except (OSError, ValueError):
            continue
    return times


def share(profile, seconds):
    """The whole share over SECONDS, and each thread's."""
    c0, t0 = cpu_seconds(profile), time.monotonic()
    time.sleep(seconds)
    c1, elapsed = cpu_seconds(profile), time.monotonic() - t0
    threads = {name: (c1[name] - c0[name]) / elapsed for name in c1}
    return sum(threads.values()), threads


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
                idle, _ = share(profile, seconds)
                driver.find_element(By.ID, "play").click()
                WebDriverWait(driver, 20).until(
                    lambda d: d.execute_script("return window.playtune && playtune.startFrame !== null"))
                time.sleep(SETTLE_SECONDS)
                playing, threads = share(profile, seconds)
                if shot and song == "a":
                    driver.save_screenshot(shot)
                driver.find_element(By.ID, "play").click()
                print("playtune-%s: Chromium %.1f%% of one core playing, %.1f%% idle: %.1f%% for the song"
                      % (song, 100 * playing, 100 * idle, 100 * (playing - idle)))
                if os.environ.get("PLAYTUNE_THREADS"):
                    for name, part in sorted(threads.items(), key=lambda item: -item[1]):
                        if part >= 0.0005:
                            print("  %5.2f%%  %s" % (100 * part, name))
                driver.get("%s/playtune-%s.html?render=60&seed=1" % (base, song))
                WebDriverWait(driver, 120).until(
                    lambda d: d.find_element(By.ID, "render-sha256").text != "")
                print("playtune-%s offline: %s" % (song, driver.find_element(By.ID, "message").text))
        finally:
            driver.quit()
            server.shutdown()


if __name__ == "__main__":
    main()
