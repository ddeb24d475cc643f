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


TOOLS = [
    ("read_file", "Read a file of the workspace and return its contents with line numbers.",
     {"path": "Path of the file, relative to the workspace root.", "offset": "First line to read.",
      "limit": "Number of lines to read."}),
    ("write_file", "Write the given contents to a file, replacing what it held.",
     {"path": "Path of the file to write.", "contents": "The full new contents of the file."}),
    ("edit_file", "Replace one exact occurrence of a string in a file with another string.",
     {"path": "Path of the file to edit.", "old_string": "The exact text to replace.",
      "new_string": "The text to put in its place."}),
    ("list_directory", "Return the entries of a directory with their sizes and kinds.",
     {"path": "Directory to list.", "depth": "How many levels to descend."}),
    ("search_code", "Search the workspace for a regular expression and return matching lines.",
     {"pattern": "The expression to look for.", "glob": "Only files whose path matches this glob."}),
    ("shell", "Start a command in the workspace terminal and return its output and exit status.",
     {"command": "The command line.", "timeout_ms": "Time after which the command is stopped."}),
    ("fetch_url", "Fetch a web page and return its text.", {"url": "The address to fetch."}),
    ("todo", "Keep the list of steps of the current task.", {"items": "The steps, each with a state."}),
]
CODE_WORDS = ["session", "handler", "buffer", "state", "request", "reply", "stream", "value", "config",
              "parser", "writer", "reader", "offset", "length", "entry", "queue", "table", "node"]


def code_lines(rng, count):
    """Lines of C++-looking source, as a read_file tool returns them."""
    lines = []
    for n in range(1, count + 1):
        a, b, c = rng.choice(CODE_WORDS), rng.choice(CODE_WORDS), rng.choice(CODE_WORDS)
        shape = n % 4
        if shape == 0:
            text = f"  auto {a}_{b} = {c}.{b}({rng.randint(0, 4096)});  // keeps the {a} apart from the {c}"
        elif shape == 1:
            text = f"  if ({a}.{b}_size() > {c}_limit) return {a}_error::{b};"
        elif shape == 2:
            text = f"std::string {a}_{c}(const {b.capitalize()}& {b}) {{"
        else:
            text = f"  {b}.push_back(std::move({a}_{c}));"
        lines.append(f"{n:6}\t{text}")
    return "\n".join(lines)


def assistant_body(rng, total, stream, markers, call_content=None):
    """A code assistant's request of about `total` bytes, as one sends it after a few tool calls: a
    system prompt, tool definitions, the user's request, assistant messages with tool_calls and
    content null (or `call_content`), the tools' results (file contents), and the assistant's notes
    in between."""
    system = ("You are a coding assistant working in the user's repository. Prefer small, reviewed "
              "changes; keep the project's style; explain each edit briefly. " + markers + " ")
    system += " ".join(filler(rng, 6000).split("\n"))
    tools = [{"type": "function", "function": {
        "name": name, "description": text,
        "parameters": {"type": "object", "required": [next(iter(params))],
                       "properties": {k: {"type": "string", "description": v} for k, v in params.items()}}}}
        for name, text, params in TOOLS]
    messages = [{"role": "system", "content": system},
                {"role": "user", "content": "Please restructure the session handler so that it keeps its state "
                                            "apart from the reply writer, and keep the public interface."}]
    body = {"model": MODEL, "stream": stream, "messages": messages, "tools": tools, "tool_choice": "auto"}
    if stream:
        body["stream_options"] = {"include_usage": True}
    call = 0
    while len(compact(body)) < total - 6000:
        call += 1
        name = rng.choice(["read_file", "read_file", "search_code", "edit_file"])
        path = f"src/{rng.choice(CODE_WORDS)}/{rng.choice(CODE_WORDS)}_{call}.cpp"
        messages.append({"role": "assistant", "content": call_content, "tool_calls": [{
            "id": f"call_{call:04d}", "type": "function",
            "function": {"name": name, "arguments": compact({"path": path})}}]})
        messages.append({"role": "tool", "tool_call_id": f"call_{call:04d}",
                         "content": code_lines(rng, rng.randint(40, 90))})
        if call % 3 == 0:
            messages.append({"role": "assistant", "content": "The " + rng.choice(CODE_WORDS) +
                             " is shared by both paths; I will read the callers before editing."})
    # The last tool result is padded (no character that JSON escapes) to the size asked for.
    last = {"role": "tool", "tool_call_id": f"call_{call + 1:04d}", "content": ""}
    messages.append({"role": "assistant", "content": call_content, "tool_calls": [{
        "id": f"call_{call + 1:04d}", "type": "function",
        "function": {"name": "read_file", "arguments": compact({"path": "src/session/handler.cpp"})}}]})
    messages.append(last)
    last["content"] = " ".join(filler(rng, max(0, total - len(compact(body)))).split("\n"))
    return body


def main():
    """make_bodies.py FOLDER [--tool-call-content null|empty]: "empty" gives the assistant messages
    that carry tool calls an empty content in place of null, for builds that refuse null."""
    out = Path(sys.argv[1])
    call_content = "" if sys.argv[2:] == ["--tool-call-content", "empty"] else None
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
    # Code-assistant requests: paced streams (200 events 20 ms apart, each stamped with its send
    # time), large bodies through bypass and streamed, and bodies just under the 2 MiB limit.
    bodies["paced_64k.json"] = assistant_body(rng, 64 * 1024, True, "#peer-events=200 #peer-pace=20", call_content)
    for label, size in (("256k", 256 * 1024), ("1m", 1024 * 1024)):
        bodies[f"bypass_{label}.json"] = assistant_body(rng, size, False, "", call_content)
        bodies[f"stream_{label}.json"] = assistant_body(rng, size, True, "#peer-events=20", call_content)
    bodies["stream_2m.json"] = assistant_body(rng, 2 * 1024 * 1024 - 8 * 1024, True, "#peer-events=20", call_content)
    for name, body in bodies.items():
        (out / name).write_text(compact(body))
    # Rejected before any handler: too large (413) and not JSON (400), and a record that does not fit (422).
    (out / "oversized.json").write_text(compact({"model": MODEL, "messages": [
        {"role": "user", "content": "x" * (2 * 1024 * 1024 + 10)}]}))
    (out / "malformed.json").write_text('{"model":"gpt-bench","messages":[{"role":"user","content":"unfinished')
    (out / "wrong_type.json").write_text('{"model":7,"messages":[]}')


if __name__ == "__main__":
    main()
