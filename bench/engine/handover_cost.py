#!/usr/bin/env python3
"""What a hand-over costs the engine: the built quavora-engine with the fixture models on a private
PulseAudio daemon (a microphone that is a null sink's monitor carrying a tone, the virtual
microphone pair), a run started, then hand-overs of each kind. Per hand-over: how long
/product/start took (the next pipeline's start and its first block, while the last one plays on),
the engine's CPU time over it against its steady share after, and its resident memory before, at
the peak (sampled every 10 ms) and after. Then 40 effect starts and 30 voice starts in a row, the
resident memory every five.

    bench/engine/handover_cost.py [--engine build/bin/quavora-engine] [--fixtures build/fixtures]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

SCRIPT = """load-module module-native-protocol-unix auth-anonymous=1 socket={socket}
load-module module-null-sink sink_name=desk sink_properties=device.description=Desk
load-module module-null-sink sink_name=mic_tone sink_properties=device.description=MicTone
load-module module-sine sink=mic_tone frequency=440
load-module module-remap-source source_name=mic master=mic_tone.monitor source_properties=device.description=BenchMic
load-module module-null-sink sink_name=Quavora_UID sink_properties=device.description=VCOut format=float32le rate=48000 channels=2 norewinds=1
load-module module-remap-source source_name=Quavora_2_UID master=Quavora_UID.monitor source_properties=device.description=QMic
set-default-sink desk
set-default-source mic
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default="build/bin/quavora-engine")
    parser.add_argument("--fixtures", default="build/fixtures")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quavora-handover-")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    socket = os.path.join(runtime, "native")
    with open(os.path.join(folder, "server.pa"), "w") as out:
        out.write(SCRIPT.format(socket=socket))
    server_env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime,
                      PULSE_STATE_PATH=os.path.join(folder, "state"))
    server_env.pop("PULSE_SERVER", None)
    server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "-F", os.path.join(folder, "server.pa")], env=server_env,
                              stderr=subprocess.DEVNULL)
    engine = None
    try:
        for _ in range(100):
            if os.path.exists(socket):
                break
            time.sleep(0.05)
        client_env = dict(os.environ, PULSE_SERVER="unix:" + socket, HOME=folder)
        client_env.pop("QUAVORA_AUDIO_SIM", None)
        client_env.pop("QUAVORA_AUDIO", None)
        engine = subprocess.Popen([args.engine, "serve", "--no-auth", "1", "--host", "127.0.0.1", "--port", "0",
                                   "--model-root", os.path.join(args.fixtures, "models")],
                                  env=client_env, stderr=subprocess.PIPE, text=True)
        port = None
        while port is None:
            line = engine.stderr.readline()
            if not line:
                raise SystemExit("the engine ended before it listened")
            found = re.search(r"127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
        threading.Thread(target=lambda: [None for _ in engine.stderr], daemon=True).start()
        run(engine.pid, port, args.fixtures)
    finally:
        if engine:
            engine.terminate()
            engine.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def run(pid, port, fixtures):
    def request(path, body=None, headers=None):
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        sent = {"Content-Type": "application/json"}
        sent.update(headers or {})
        call = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers=sent,
                                      method="GET" if body is None else "POST")
        try:
            with urllib.request.urlopen(call, timeout=60) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    for _ in range(600):
        status, body = request("/health")
        if status == 200 and b'"ready"' in body:
            break
        time.sleep(0.1)
    request("/product/levels", {"gate": -70})
    samples = {name: open(os.path.join(fixtures, "demo", name + ".wav"), "rb").read() for name in ("reference", "input")}

    def upload(name):
        return request("/product/reference", samples[name], {"X-Reference-Id": name, "Content-Type": "audio/wav"})

    tick = os.sysconf("SC_CLK_TCK")

    def cpu_seconds():
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick

    def rss_mb():
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024
        return 0.0

    devices = {"input_device": "BenchMic", "output_device": "VCOut"}

    def voice(reference, mode):
        return dict(devices, reference_id=reference, quality_mode=mode)

    steps = [("first run (effect)", devices, None), ("effect to voice", voice("reference", "adaptive"), "reference"),
             ("voice to voice", voice("input", "adaptive"), "input"),
             ("quality mode", voice("input", "low-latency"), None), ("voice to effect", devices, None),
             ("effect to effect", devices, None), ("effect to voice", voice("reference", "high-quality"), "reference")]
    for kind, body, reference in steps:
        if reference:
            upload(reference)
        time.sleep(2.0)
        cpu_before, rss_before = cpu_seconds(), rss_mb()
        peak = [rss_before]
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], rss_mb())
                time.sleep(0.01)

        watcher = threading.Thread(target=watch)
        watcher.start()
        started = time.monotonic()
        status, _ = request("/product/start", body)
        took = time.monotonic() - started
        done.set()
        watcher.join()
        cpu_over = cpu_seconds() - cpu_before
        steady_from = cpu_seconds()
        time.sleep(1.0)
        steady = cpu_seconds() - steady_from
        print(f"{kind:19s} status {status}: {1000 * took:4.0f} ms, engine CPU {100 * cpu_over / max(took, 1e-3):3.0f} % "
              f"of a core over it ({100 * steady:3.0f} % steady after); resident {rss_before:5.1f} MB before, "
              f"{peak[0]:5.1f} MB at the peak, {rss_mb():5.1f} MB after")
    for kind, body, count in (("effect", devices, 40), ("voice", voice("reference", "adaptive"), 30)):
        upload("reference")
        kept = []
        for i in range(count):
            status, _ = request("/product/start", body)
            if status != 200:
                raise SystemExit(f"{kind} start {i + 1}: {status}")
            time.sleep(0.3)
            if i % 5 == 4:
                kept.append(f"{rss_mb():.1f}")
        print(f"{count} {kind} starts in a row, resident MB every five: {', '.join(kept)}")
    request("/product/stop", {})


if __name__ == "__main__":
    main()
