// Talks to a running proxy the way an application would, through the openai client library, and
// prints one JSON line with what the library read.
// Usage: node check.mjs BASE_URL MODEL
//          one plain completion and one streamed completion;
//        node check.mjs BASE_URL --refused MODEL...
//          one streamed completion per model, each expected to be refused: what the library raised.
import OpenAI from "openai";

const [baseURL, ...rest] = process.argv.slice(2);
const refused = rest[0] === "--refused";
const models = refused ? rest.slice(1) : rest;
if (!baseURL || models.length === 0 || (!refused && models.length !== 1)) {
  console.error("usage: node check.mjs BASE_URL MODEL | node check.mjs BASE_URL --refused MODEL...");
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

if (refused) {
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
