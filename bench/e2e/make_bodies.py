#!/usr/bin/env python3
"""Writes the request bodies of the end-to-end benchmarks and the soak into a folder.

The filler text holds none of the keyword classifier's shell or meta keywords, so only the fast
local body is fast-routed; the others go through classification (or bypass) to the upstream.
Every user message stays under the pipeline's line limit, so the upstream receives what the
client sent, as it does through nginx.
"""
import json
import random
import sys
from pathlib import Path

# Keywords that would send a request down the fast local road.
FAST_KEYWORDS = ["list the", "show files", "ls ", "dir ", "find ", "grep ", "count files", "how many",
                 "search for", "look for", "run ", "execute ", "build", "compile", "test", "who are you",
                 "what are you", "about you", "your name", "your capabilities", "limitations"]
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
         "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango",
         "uniform", "victor", "whiskey", "xray", "yankee", "zulu", "module", "session", "handler"]
MODEL = "gpt-bench"


def filler(rng, size, line_length=1000):
    lines, line, total = [], [], 0
    while total < size:
        word = rng.choice(WORDS)
        line.append(word)
        total += len(word) + 1
        if sum(len(w) + 1 for w in line) >= line_length:
            lines.append(" ".join(line))
            line = []
    if line:
        lines.append(" ".join(line))
    text = "\n".join(lines)[:size]
    lowered = text.lower()
    assert not any(k in lowered for k in FAST_KEYWORDS), "filler holds a fast-routing keyword"
    return text


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def conversation(rng, total, marker=""):
    """A system prompt and user/assistant turns of about 8 KiB (8 lines) each, `total` bytes in all."""
    messages = [{"role": "system", "content": "You are a careful assistant for a code base. " + marker}]
    question = "Please restructure the session handler so that it keeps its state apart. " + marker
    turn = 8 * 1024
    while len(compact({"model": MODEL, "messages": messages})) + turn + 200 < total:
        role = "user" if messages[-1]["role"] != "user" else "assistant"
        messages.append({"role": role, "content": filler(rng, turn - 100)})
    if messages[-1]["role"] == "user":
        messages.append({"role": "assistant", "content": "noted"})
    current = len(compact({"model": MODEL, "messages": messages + [{"role": "user", "content": question}]}))
    rest = max(0, total - current - 1)
    messages.append({"role": "user", "content": question + filler(rng, rest) if rest else question})
    return messages


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    bodies = {
        "chat_1k.json": {"model": MODEL, "messages": conversation(rng, 1024)},
        "chat_256k.json": {"model": MODEL, "messages": conversation(rng, 256 * 1024)},
        "fast_local_1k.json": {"model": MODEL, "messages": [
            {"role": "system", "content": filler(rng, 900)},
            {"role": "user", "content": "run ls in the terminal"}]},
        "stream.json": {"model": MODEL, "stream": True, "messages": conversation(rng, 1024)},
        "stream_hold.json": {"model": MODEL, "stream": True, "messages": conversation(rng, 1024, "#peer-hold")},
        "stream_cut.json": {"model": MODEL, "stream": True, "messages": conversation(rng, 1024, "#peer-cut")},
        "stream_slow.json": {"model": MODEL, "stream": True, "messages": conversation(rng, 1024, "#peer-slow")},
        "fast_local_stream.json": {"model": MODEL, "stream": True, "messages": [
            {"role": "user", "content": "run ls in the terminal"}]},
    }
    for name, body in bodies.items():
        (out / name).write_text(compact(body))
    # Rejected before any handler: too large (413) and not JSON (400), and a record that does not fit (422).
    (out / "oversized.json").write_text(compact({"model": MODEL, "messages": [
        {"role": "user", "content": "x" * (2 * 1024 * 1024 + 10)}]}))
    (out / "malformed.json").write_text('{"model":"gpt-bench","messages":[{"role":"user","content":"unfinished')
    (out / "wrong_type.json").write_text('{"model":7,"messages":[]}')


if __name__ == "__main__":
    main()
