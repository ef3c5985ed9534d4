#!/usr/bin/env python3
"""playtune-pack for the web: the fixture song packed into one page, opened
in headless Chromium from disk (file://) and from a local server: the
fixture's banner and title, the song playing after a click, its ?render
hash equal to playtune-render's of the same image at two seeds. Pages whose
song was cut or flipped show one line and never play; stubs that are not
one are refused with nothing written."""
import argparse
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "pack"))
import web_e2e as web  # noqa: E402
import pack_e2e as pack  # noqa: E402  (the fixture's banner, the damage table)

check = web.check
TITLE = "Glass harbour"
# (seconds, seed): the whole song (None: as long as playtune-render makes it)
# and its start. The fixture has no noise source, so its seeds sound alike;
# web_browser's songs show that the seed reaches the page's engine.
RENDERS = [(None, "1"), ("3", "4000000000")]
# Where a page's song says something else than a program's: a payload cut
# short with no program in front of it reads as cut, not as a bad checksum.
PAGE_PHRASES = {"ten image bytes cut out": "cut short"}
SONG_ELEMENT = re.compile(rb'(id="playtune-song">)([^<]*)(</script>)')


def run(argv):
    return subprocess.run(argv, capture_output=True, timeout=60)


def pack_page(args, work):
    """Packs the fixture for the web; returns the page's path and the image playtune-compile writes."""
    out = os.path.join(work, "glass-harbour")
    r = run([args.pack, args.song, "-o", out, "--target", "web", "--stub-dir", args.stub_dir])
    page = out + ".html"
    size = os.path.getsize(page) if os.path.exists(page) else -1
    check(r.returncode == 0 and r.stderr == b"" and os.listdir(work) == ["glass-harbour.html"],
          "playtune-pack --target web writes the page alone, quietly (%s, %r)" % (r.returncode, r.stderr[:300]))
    check(r.stdout.decode().startswith("%s: web page, %d bytes (player " % (page, size)),
          "playtune-pack says what it wrote, with its size: %r" % r.stdout)
    image = os.path.join(work, "fixture.img")
    subprocess.run([args.compile, args.song, "-o", image], check=True, timeout=60)
    with open(page, "rb") as f:
        m = SONG_ELEMENT.search(f.read())
    payload = base64.b64decode(m.group(2)) if m else b""
    texts, carried = pack.payload_parts_of(payload)
    with open(image, "rb") as f:
        check(carried == f.read() and b"".join(texts or []) == pack.FIXTURE_BANNER,
              "the page carries the banner and the image playtune-compile writes, byte for byte")
    return page, image


def wait_ready(driver, url, what):
    driver.get(url)
    return web.wait_for(driver, "return !document.getElementById('play').disabled", 20, what + ": the page gets ready")


def shows_and_plays(driver, url, where):
    if not wait_ready(driver, url, where):
        return
    text = driver.execute_script("return document.getElementById('banner').textContent")
    check(text == pack.FIXTURE_BANNER.decode(), "%s: the banner reads as the packed program prints it" % where)
    check(driver.title == TITLE, "%s: the tab's title is the song's: %r" % (where, driver.title))
    driver.find_element(web.By.ID, "play").click()
    if web.wait_for(driver, "return playtune.startFrame !== null && playtune.heardFrames() > 44100", 20,
                    where + ": the song plays after a click") is None:
        return
    peak = 0.0
    for _ in range(40):  # two seconds: the analyser is connected at the first look
        peak = max(peak, driver.execute_script("return playtune.peak()"))
        time.sleep(0.05)
    glyph = driver.execute_script(web.SHOWN_GLYPH)
    # The fixture's one sine voice is quiet: its render peaks at about 0.0013.
    check(peak > 0.0005 and glyph in web.GLYPHS, "%s: sound comes out (peak %.3f), the spinner turns (%r)"
          % (where, peak, glyph))
    driver.find_element(web.By.TAG_NAME, "body").send_keys(web.Keys.ESCAPE)
    web.wait_for(driver, "return !playtune.playing", 5, where + ": Escape stops it")


def renders(driver, base, render, image, where):
    for seconds, seed in RENDERS:
        length = ["--seconds", seconds] if seconds else []
        out = subprocess.run([render, "--image", image, "--seed", seed, "--format", "f32", "-o", "-"] + length,
                             stdout=subprocess.PIPE, check=True).stdout
        want = hashlib.sha256(out).hexdigest()
        # The shortest decimal of frames / 44100 gives the same frame count back.
        seconds = seconds or repr(len(out) // 8 / 44100.0)
        driver.get("%s?render=%s&seed=%s" % (base, seconds, seed))
        got = web.wait_for(driver, "return document.getElementById('render-sha256').textContent", 60,
                           "%s: the offline render finishes" % where)
        check(got == want, "%s ?render=%s&seed=%s: SHA-256 %s equals playtune-render's" % (where, seconds, seed, got))


def damaged_pages(driver, page, work):
    """Each damage of the inlined song, and base64 text cut short: one line, no banner, no play button."""
    with open(page, "rb") as f:
        good = f.read()
    m = SONG_ELEMENT.search(good)
    payload = base64.b64decode(m.group(2))
    cases = [(name, base64.b64encode(data), PAGE_PHRASES.get(name, phrase))
             for name, data, phrase in pack.damaged_cases(payload)]
    cases.append(("a character that is not base64", m.group(2)[:100] + b"*" + m.group(2)[101:], "not base64"))
    path = os.path.join(work, "damaged.html")
    for name, text, phrase in cases:
        with open(path, "wb") as f:
            f.write(good[:m.start(2)] + text + good[m.end(2):])
        driver.get("file://" + path)
        said = web.wait_for(driver, "return document.getElementById('message').textContent", 20,
                            name + ": the page answers")
        banner, disabled = driver.execute_script(
            "return [document.getElementById('banner').textContent, document.getElementById('play').disabled]")
        check(said is not None and said.startswith("The song inside this page is damaged: ") and phrase in said
              and said.count(". ") == 0 and said.endswith(".") and banner == "" and disabled,
              "%s: one line, no banner, no play button: %r" % (name, said))


def refusals(args, work):
    """Web stubs that are not one: exit 1, one line naming the file, nothing written."""
    with open(os.path.join(args.stub_dir, "playtune-stub.html"), "rb") as f:
        template = f.read()
    with open(os.path.join(work, "site", "glass-harbour.html"), "rb") as f:
        packed = f.read()
    wasm = os.path.join(args.stub_dir, "playtune-stub.wasm")
    not_template = "not a page template"
    cases = [
        ("a template without the song's mark", template.replace(b"@PLAYTUNE_SONG@", b""), wasm, not_template),
        ("a template with the title's mark twice", template.replace(b"</body>", b"@PLAYTUNE_TITLE@</body>"), wasm,
         not_template),
        ("a packed page", packed, wasm, "already carries a song"),
        ("an engine that is no WebAssembly", template, args.song, "playtune-stub.wasm: not a WebAssembly module"),
        ("no engine beside the template", template, None, "no web engine (playtune-stub.wasm) beside "),
    ]
    folder = os.path.join(work, "forged")
    out = os.path.join(work, "from-forged")
    for name, page, engine, phrase in cases:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "playtune-stub.html"), "wb") as f:
            f.write(page)
        if engine:
            shutil.copy(engine, os.path.join(folder, "playtune-stub.wasm"))
        r = run([args.pack, args.song, "-o", out, "--target", "web", "--stub-dir", folder])
        lines = r.stderr.decode(errors="replace").splitlines()
        check(r.returncode == 1 and len(lines) == 1 and lines[0].startswith("playtune-pack: web: not written: ")
              and phrase in lines[0] and not os.path.exists(out + ".html"),
              "%s: exit 1, one line, nothing written (%s, %r)" % (name, r.returncode, lines))
    empty = os.path.join(work, "no-stubs")
    os.makedirs(empty)
    r = run([args.pack, args.song, "-o", out, "--target", "web", "--stub-dir", empty])
    check(r.returncode == 1 and r.stderr.decode().startswith(
        "playtune-pack: web: not written: no web stub (playtune-stub.html) in %s; build it with: "
        "cmake --preset web && cmake --build --preset web" % empty), "no web stub: named, with its build command")


def marked_title(args, image, driver, work):
    """A title that spells markup and a mark stays text: in the tab and in the banner."""
    title = "<b>&amp; @PLAYTUNE_SONG@ \"x\""
    out = os.path.join(work, "marked")
    r = run([args.pack, image, "-o", out, "--target", "web", "--stub-dir", args.stub_dir, "--title", title])
    check(r.returncode == 0, "packing with a title of markup (%r)" % r.stderr)
    if wait_ready(driver, "file://" + out + ".html", "a title of markup"):
        banner = driver.execute_script("return document.getElementById('banner').textContent")
        check(driver.title == title and banner.startswith("\nsong title: " + title + "\n"),
              "a title of markup is shown as written: %r, %r" % (driver.title, banner[:80]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--compile", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--stub-dir", required=True, help="the web build's folder holding playtune-stub.html and .wasm")
    ap.add_argument("--song", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if web.webdriver is None or not os.path.exists(web.CHROMIUM) or not os.path.exists(web.CHROMEDRIVER):
        print("SKIP: chromium, chromium-driver or python3-selenium is missing; "
              "scripts/install-deps.sh --test installs them")
        return 77
    if not os.path.exists(os.path.join(args.stub_dir, "playtune-stub.html")):
        print("SKIP: no web build in %s" % args.stub_dir)
        return 77
    shutil.rmtree(args.work, ignore_errors=True)
    site = os.path.join(args.work, "site")
    os.makedirs(site)
    page, image = pack_page(args, site)
    server = web.serve(site)
    served = "http://127.0.0.1:%d/glass-harbour.html" % server.server_address[1]
    with tempfile.TemporaryDirectory(dir=args.work) as profile:
        driver = web.start_browser(profile)
        try:
            for url, where in (("file://" + page, "from disk"), (served, "served")):
                shows_and_plays(driver, url, where)
                renders(driver, url, args.render, image, where)
            damaged_pages(driver, page, args.work)
            marked_title(args, image, driver, args.work)
        finally:
            driver.quit()
            server.shutdown()
    refusals(args, args.work)
    print("%d failed" % web.failures)
    return 1 if web.failures else 0


if __name__ == "__main__":
    sys.exit(main())
