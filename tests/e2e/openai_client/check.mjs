// Talks to a running proxy the way an application would, through the openai client library: one
// plain completion and one streamed completion. Prints one JSON line with what the library read.
// Usage: node check.mjs BASE_URL MODEL
import OpenAI from "openai";

const [baseURL, model] = process.argv.slice(2);
if (!baseURL || !model) {
  console.error("usage: node check.mjs BASE_URL MODEL");
  process.exit(2);
}

const client = new OpenAI({ baseURL, apiKey: "sk-check", maxRetries: 0, timeout: 20000 });
const messages = [{ role: "user", content: "Explain the architecture of this service" }];

const plain = await client.chat.completions.create({ model, messages });

const stream = await client.chat.completions.create({ model, messages, stream: true });
let streamed = "";
let usage = null;
for await (const event of stream) {
  for (const choice of event.choices ?? []) streamed += choice.delta?.content ?? "";
  if (event.usage) usage = event.usage;
}

console.log(JSON.stringify({
  plain: plain.choices[0]?.message?.content ?? null,
  plain_usage: plain.usage ?? null,
  streamed,
  stream_usage: usage,
}));
