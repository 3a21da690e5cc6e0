#!/usr/bin/env python3
"""migsim upgrade over every shipped image, as a release engineer runs it:

    migsim upgrade examples/machines/*/ -j 4 --junit out.xml --html out.html

checks the tally, the exit status and the JUnit file, then opens the HTML page in a real
headless Chromium, clicks the row of a failed image and checks that its details show. The
browser is driven over the DevTools protocol on a pipe (--remote-debugging-pipe), with
nothing but the standard library.

Exit status 0 passed, 1 failed, 77 skipped (no Chromium found; under CI, or with
MIGSIM_REQUIRE_BROWSER=1, a missing Chromium fails instead).
"""
import argparse
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SKIP = 77


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def find_chromium():
    configured = os.environ.get("MIGSIM_CHROMIUM")
    if configured:
        return configured
    for name in ("chromium", "chromium-browser", "google-chrome", "chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """Chromium with its DevTools protocol on file descriptors 3 (commands) and 4 (events)."""

    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                 "--window-size=1200,900"]
        # Chromium will not start as root with its sandbox; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen([chromium] + flags + ["about:blank"],
                                        pass_fds=(3, 4), preexec_fn=wire,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                fail("the browser did not answer in time")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                fail("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    fail(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, timeout=30):
        deadline = time.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self._read_message(deadline))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except SystemExit:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def evaluate(browser, session, expression):
    result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                          session)
    if "exceptionDetails" in result:
        fail("the page's script failed: " + json.dumps(result["exceptionDetails"]))
    return result["result"].get("value")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--migsim", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--screenshot", help="where to keep a PNG of the page, details open")
    args = parser.parse_args()

    chromium = find_chromium()
    required = os.environ.get("CI") == "true" or os.environ.get("MIGSIM_REQUIRE_BROWSER") == "1"
    if not chromium:
        if required:
            fail("no Chromium found (install Debian's chromium: scripts/setup-machine.sh)")
        print("skipped: no Chromium found")
        return SKIP

    work = tempfile.mkdtemp(prefix="migsim-page-")
    try:
        junit, page = os.path.join(work, "out.xml"), os.path.join(work, "out.html")
        # The image folders only: a file beside them (README.md) would be refused, not skipped.
        folders = sorted(i for i in glob.glob(os.path.join(args.images, "*")) if os.path.isdir(i))
        run = subprocess.run([args.migsim, "upgrade"] + folders +
                             ["-j", "4", "--junit", junit, "--html", page],
                             capture_output=True, text=True, env=dict(os.environ, TMPDIR=work))
        lines = run.stdout.splitlines()
        # One line per image as it ends; the tally counts them. Some shipped images fail by
        # design (no-folderkey-932 among them), one declines (no-products-1252).
        ended = [l for l in lines if l.split(" ")[0] in ("passed", "FAILED", "declined")]
        check(len(ended) == len(folders), "not one line per image:\n" + run.stdout)
        count = {k: sum(1 for l in ended if l.startswith(k + " ")) for k in ("passed", "FAILED", "declined")}
        check(any(l.startswith("FAILED    ") and "no-folderkey-932: " in l for l in ended),
              "no-folderkey-932 did not fail:\n" + run.stdout)
        check(any(l.startswith("declined  ") and "no-products-1252" in l for l in ended),
              "no-products-1252 did not decline:\n" + run.stdout)
        check(run.returncode == 1, "exit status %d, not 1:\n%s%s" %
              (run.returncode, run.stdout, run.stderr))
        expected = "%d passed, %d failed, %d declined" % (count["passed"], count["FAILED"], count["declined"])
        check(lines and lines[-1] == expected, "the last line is not '%s':\n%s" %
              (expected, run.stdout))

        suite = ET.parse(junit).getroot()
        check(suite.tag == "testsuites", "JUnit root is " + suite.tag)
        check(suite.get("tests") == str(len(folders)) and
              suite.get("failures") == str(count["FAILED"]) and
              suite.get("skipped") == str(count["declined"]) and suite.get("errors") == "0",
              "JUnit counts: " + json.dumps(suite.attrib))
        cases = suite.findall("./testsuite/testcase")
        failed = [c.get("name") for c in cases if c.find("failure") is not None]
        check(any(n.endswith("no-folderkey-932") for n in failed), "JUnit failures: %s" % failed)
        props = {p.get("name"): p.get("value") for p in suite.findall("./testsuite/properties/property")}
        check(len(props.get("moduleSha256", "")) == 64, "JUnit properties: %s" % props)

        browser = Browser(chromium, os.path.join(work, "profile"))
        try:
            targets = browser.call("Target.getTargets")["targetInfos"]
            page_target = next(t["targetId"] for t in targets if t["type"] == "page")
            session = browser.call("Target.attachToTarget",
                                   {"targetId": page_target, "flatten": True})["sessionId"]
            browser.call("Page.enable", session=session)
            browser.call("Page.navigate", {"url": "file://" + page}, session)
            browser.wait_event("Page.loadEventFired")

            rows = evaluate(browser, session, "document.querySelectorAll('tr.image').length")
            check(rows == len(folders), "%s rows on the page for %d images" % (rows, len(folders)))
            tally = evaluate(browser, session, "document.getElementById('tally').textContent")
            check(tally == expected, "the page's tally is '%s'" % tally)
            # What needs a look comes first: the failed images, then those with warnings, then
            # the rest; names are relative to the folder the images share.
            outcomes = evaluate(browser, session,
                                "[...document.querySelectorAll('tr.image')].map(r => "
                                "[r.dataset.outcome, r.dataset.warnings.trim() !== '', r.cells[0].textContent])")
            ranks = [0 if o == "failed" else 1 if w else 2 for o, w, _ in outcomes]
            check(ranks == sorted(ranks), "rows not failures first, then warnings: %s" % outcomes)
            check(all("/" not in name for _, _, name in outcomes), "names not relative: %s" % outcomes)
            # The filters: by verdict, then by warning id.
            visible = ("(() => { const f = document.getElementById('%s'); f.value = '%s';"
                       " f.dispatchEvent(new Event('change'));"
                       " return [...document.querySelectorAll('tr.image')]"
                       ".filter(r => !r.parentElement.hidden).length; })()")
            failed_rows = evaluate(browser, session, visible % ("by-verdict", "failed"))
            check(failed_rows == count["FAILED"], "the verdict filter shows %s rows" % failed_rows)
            evaluate(browser, session, visible % ("by-verdict", ""))
            warned = evaluate(browser, session, visible % ("by-warning", "destination-exists"))
            having = evaluate(browser, session,
                              "[...document.querySelectorAll('tr.image')]"
                              ".filter(r => r.dataset.warnings.includes(' destination-exists ')).length")
            check(warned == having and warned >= 1, "the warning filter shows %s of %s rows" % (warned, having))
            evaluate(browser, session, visible % ("by-warning", ""))
            row = ("[...document.querySelectorAll('tr.image')]"
                   ".find(r => r.cells[0].textContent.endsWith('no-folderkey-932'))")
            hidden = evaluate(browser, session,
                              "document.getElementById(%s.getAttribute('aria-controls'))"
                              ".offsetHeight === 0" % row)
            check(hidden is True, "the details show before the click")
            # The row is brought into the window first: with many images it lies below it.
            box = evaluate(browser, session,
                           "(() => { const r = %s; r.scrollIntoView({block: 'center'});"
                           " const b = r.getBoundingClientRect();"
                           " return [b.x + b.width / 4, b.y + b.height / 2]; })()" % row)
            for kind in ("mousePressed", "mouseReleased"):
                browser.call("Input.dispatchMouseEvent",
                             {"type": kind, "x": box[0], "y": box[1], "button": "left",
                              "clickCount": 1}, session)
            shown = evaluate(browser, session,
                             "(() => { const d = document.getElementById(%s.getAttribute("
                             "'aria-controls')); return [d.offsetHeight > 0, d.innerText]; })()"
                             % row)
            check(shown[0] is True, "a click on the failed image's row shows no details")
            check("MigrateSystem9x returned 2 ERROR_FILE_NOT_FOUND" in shown[1] and
                  "Verdict: FAILED" in shown[1],
                  "the details lack the failure and the report:\n" + shown[1][:2000])
            if args.screenshot:
                shot = browser.call("Page.captureScreenshot", {"format": "png"}, session)
                with open(args.screenshot, "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
        finally:
            browser.close()
        print("%d passed, 0 failed" % 1)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
