// Talks to a running proxy the way an application would, through the openai client library, and
// prints one JSON line with what the library read.
// Usage: node check.mjs BASE_URL MODEL
//          one plain completion and one streamed completion;
//        node check.mjs BASE_URL --refused MODEL...
//          one streamed completion per model, each expected to be refused: what the library raised;
//        node check.mjs BASE_URL --tool-loop RUNS
//          the tool-calling loop once per run, RUNS being a JSON list of {model, stream, bypass, text}:
//          what each run sent back and the answer it got.
import OpenAI from "openai";

const [baseURL, ...rest] = process.argv.slice(2);
const refused = rest[0] === "--refused";
const toolLoop = rest[0] === "--tool-loop";
const models = refused ? rest.slice(1) : rest;
if (!baseURL || models.length === 0 || (!refused && !toolLoop && models.length !== 1) || (toolLoop && rest.length !== 2)) {
  console.error("usage: node check.mjs BASE_URL MODEL | node check.mjs BASE_URL --refused MODEL... | " +
                "node check.mjs BASE_URL --tool-loop RUNS");
  process.exit(2);
}

// No retries, so that a refusal is seen once and at once.
const client = new OpenAI({ baseURL, apiKey: "sk-check", maxRetries: 0, timeout: 20000 });
const messages = [{ role: "user", content: "Explain the architecture of this service" }];

// The text and the usage of a streamed completion, read to its end.
async function readStream(model) {
  const stream = await client.chat.completions.create({ model, messages, stream: true });
  let text = "";
  let usage = null;
  for await (const event of stream) {
    for (const choice of event.choices ?? []) text += choice.delta?.content ?? "";
    if (event.usage) usage = event.usage;
  }
  return { text, usage };
}

const tools = [{
  type: "function",
  function: {
    name: "read_file",
    description: "Reads a file of the workspace",
    parameters: { type: "object", properties: { path: { type: "string" } }, required: ["path"] },
  },
}];

// The loop of the function-calling guide: the model asks for a tool, its message goes back with the
// tool's result, and the model answers. A stream's tool calls are put together from their deltas as
// the guide does it.
async function runToolLoop({ model, stream, bypass, text }) {
  const options = bypass ? { headers: { "x-quorvane-bypass": "true" } } : {};
  const messages = [{ role: "user", content: text }];
  let message;
  if (stream) {
    const events = await client.chat.completions.create({ model, messages, tools, stream: true }, options);
    const finalToolCalls = {};
    let content = "";
    for await (const event of events) {
      const delta = event.choices[0]?.delta ?? {};
      content += delta.content ?? "";
      for (const toolCall of delta.tool_calls ?? []) {
        const { index } = toolCall;
        if (!finalToolCalls[index]) finalToolCalls[index] = toolCall;
        else finalToolCalls[index].function.arguments += toolCall.function.arguments;
      }
    }
    message = { role: "assistant", content: content || null, tool_calls: Object.values(finalToolCalls) };
  } else {
    const completion = await client.chat.completions.create({ model, messages, tools }, options);
    message = completion.choices[0].message;
  }
  messages.push(message);
  for (const toolCall of message.tool_calls ?? []) {
    const { path } = JSON.parse(toolCall.function.arguments);
    messages.push({ role: "tool", tool_call_id: toolCall.id, content: `contents of ${path}` });
  }
  let answer = "";
  if (stream) {
    const events = await client.chat.completions.create({ model, messages, tools, stream: true }, options);
    for await (const event of events) answer += event.choices[0]?.delta?.content ?? "";
  } else {
    const completion = await client.chat.completions.create({ model, messages, tools }, options);
    answer = completion.choices[0].message.content;
  }
  return { model, stream, bypass, sent_back: message, answer };
}

if (toolLoop) {
  const outcomes = [];
  for (const run of JSON.parse(rest[1])) outcomes.push(await runToolLoop(run));
  console.log(JSON.stringify(outcomes));
} else if (refused) {
  const outcomes = [];
  for (const model of models) {
    try {
      const { text } = await readStream(model);
      outcomes.push({ model, raised: false, streamed: text });
    } catch (error) {
      outcomes.push({
        model,
        raised: true,
        api_error: error instanceof OpenAI.APIError,
        name: error.constructor.name,
        status: error.status ?? null,
        code: error.code ?? null,
        message: error.message,
      });
    }
  }
  console.log(JSON.stringify(outcomes));
} else {
  const model = models[0];
  const plain = await client.chat.completions.create({ model, messages });
  const streamed = await readStream(model);
  console.log(JSON.stringify({
    plain: plain.choices[0]?.message?.content ?? null,
    plain_usage: plain.usage ?? null,
    streamed: streamed.text,
    stream_usage: streamed.usage,
  }));
}
