#!/usr/bin/env python3
"""Tries exports in the browsers and VLC by hand (not run by ctest). See README.md."""
import argparse, glob, http.server, json, os, queue, shutil, subprocess, sys, tempfile, threading

HERE = os.path.dirname(os.path.abspath(__file__))
results = queue.Queue()


def ranges(numbers):
    """[5,6,7,10,11] -> '5-7 10-11'"""
    out, start, prev = [], None, None
    for n in numbers:
        if start is not None and n == prev + 1:
            prev = n
            continue
        if start is not None:
            out.append(f"{start}-{prev}" if prev != start else f"{start}")
        start = prev = n
    if start is not None:
        out.append(f"{start}-{prev}" if prev != start else f"{start}")
    return " ".join(out)


def serve(folder):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def translate_path(self, path):
            if path.split("?")[0] == "/page.html":
                return os.path.join(HERE, "page.html")
            return super().translate_path(path)

        def do_GET(self):
            # Byte ranges: without them a browser cannot seek in the file.
            path = self.translate_path(self.path)
            rng = self.headers.get("Range")
            if not rng or not os.path.isfile(path):
                return super().do_GET()
            size = os.path.getsize(path)
            first, _, last = rng.replace("bytes=", "").partition("-")
            first = int(first or 0)
            last = min(int(last) if last else size - 1, size - 1)
            with open(path, "rb") as f:
                f.seek(first)
                data = f.read(last - first + 1)
            self.send_response(206)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            results.put(json.loads(body))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(kind, url, profile):
    if kind == "chromium":
        cmd = ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
               "--autoplay-policy=no-user-gesture-required", "--disable-background-networking",
               "--disable-component-update", "--no-first-run", f"--user-data-dir={profile}", url]
    else:
        with open(os.path.join(profile, "user.js"), "w") as f:
            for k, v in [("media.autoplay.default", 0), ("media.autoplay.blocking_policy", 0),
                         ("app.update.enabled", False), ("toolkit.telemetry.enabled", False),
                         ("datareporting.policy.dataSubmissionEnabled", False),
                         ("browser.shell.checkDefaultBrowser", False),
                         ("network.captive-portal-service.enabled", False)]:
                f.write(f'user_pref("{k}", {json.dumps(v)});\n')
        cmd = ["firefox-esr", "--headless", "--no-remote", "--profile", profile, url]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_browser(kind, port, name, mode, extra=""):
    profile = tempfile.mkdtemp(prefix=f"players-{kind}-")
    url = f"http://127.0.0.1:{port}/page.html?f={name}&mode={mode}{extra}"
    p = browser(kind, url, profile)
    try:
        return results.get(timeout=330)
    except queue.Empty:
        return {"frames": [], "errors": ["no answer"]}
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
        shutil.rmtree(profile, ignore_errors=True)


def vlc(path):
    """Frames VLC 3 hands out after its demuxer and decoder, in order: it transcodes the file
    to Theora (its scene filter keeps only some pictures on Debian 12), which ffmpeg reads."""
    out = tempfile.mkdtemp(prefix="players-vlc-")
    os.chmod(out, 0o777)
    src = os.path.join(out, "in.mp4")
    shutil.copy(path, src)
    os.chmod(src, 0o644)
    dst = os.path.join(out, "out.ogg")
    cmd = ["cvlc", "--intf", "dummy", "--no-sout-audio", src, "--sout",
           f"#transcode{{vcodec=theo,vb=20000}}:std{{access=file,mux=ogg,dst={dst}}}",
           "--play-and-exit"]
    if os.geteuid() == 0:  # VLC refuses to run as root
        cmd = ["runuser", "-u", "nobody", "--"] + cmd
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", dst, "-vf",
                          "scale=16:16:flags=area,format=gray", "-f", "rawvideo", "-"],
                         capture_output=True).stdout
    shutil.rmtree(out, ignore_errors=True)
    return [barcode(raw[i:i + 256]) for i in range(0, len(raw) - 255, 256)]


def barcode(g):
    if len(g) < 256:
        return -1
    value = 0
    for b in range(16):
        x, y = (b % 4) * 4 + 1, (b // 4) * 4 + 1
        m = (g[y * 16 + x] + g[y * 16 + x + 1] + g[(y + 1) * 16 + x] + g[(y + 1) * 16 + x + 1]) / 4
        if 80 < m < 170:
            return -1
        if m >= 170:
            value |= 1 << b
    n = value & 0xFFF
    return n if (value >> 12) == (n % 16 + (n >> 4) % 16 + (n >> 8) % 16 + 5) % 16 else -1


def verdict(shown, want):
    if shown == want:
        return "exact"
    return f"shows {ranges(shown)} (want {ranges(want)})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder", help="QUEN_PLAYER_EXPORTS folder: NAME.mp4 with NAME.json")
    ap.add_argument("--players", default="chromium,firefox,vlc")
    ap.add_argument("--rate", default="0.25", help="playback rate of the play check")
    ap.add_argument("--only", default="", help="comma-separated substrings of the file names to try")
    args = ap.parse_args()
    server = serve(args.folder)
    port = server.server_address[1]
    for js in sorted(glob.glob(os.path.join(args.folder, "*.json"))):
        name = os.path.basename(js)[:-5] + ".mp4"
        if args.only and not any(o in name for o in args.only.split(",")):
            continue
        want = json.load(open(js))
        numbers, times = want["numbers"], want["times"]
        print(f"== {name}: {len(numbers)} frames")
        for kind in args.players.split(","):
            if kind == "vlc":
                shown = vlc(os.path.join(args.folder, name))
                print(f"  vlc decode: {verdict(shown, numbers)}")
                continue
            r = run_browser(kind, port, name, "play", f"&rate={args.rate}")
            shown = dedupe([n for _, n in r["frames"]])
            print(f"  {kind} play: {verdict(shown, numbers)} {' '.join(r['errors'])}")
            # Seek a quarter frame into each frame's slot, from the first frame to the last,
            # then from the last back to the first (each seek then goes back a frame, and
            # across every join the other way).
            step = times[1] - times[0] if len(times) > 1 else 1 / 30
            for label, order in (("seek", range(len(times))),
                                 ("seek back", range(len(times) - 1, -1, -1))):
                order = list(order)
                targets = [times[i] + step / 4 for i in order]
                r = run_browser(kind, port, name, "seek",
                                "&t=" + ",".join(f"{t:.6f}" for t in targets))
                got = [n for _, n in r["frames"]]
                wrong = [(round(targets[k], 3), numbers[i], got[k] if k < len(got) else None)
                         for k, i in enumerate(order) if k >= len(got) or got[k] != numbers[i]]
                print(f"  {kind} {label}: {len(numbers) - len(wrong)}/{len(numbers)} right"
                      + (f", e.g. (time, want, shown) {wrong[:4]}" if wrong else "")
                      + f" {' '.join(r['errors'])}")
    server.shutdown()


def dedupe(seq):
    out = []
    for n in seq:
        if not out or out[-1] != n:
            out.append(n)
    return out


if __name__ == "__main__":
    main()
