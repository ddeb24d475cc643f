-- wrk script: POSTs the file named by BENCH_BODY as JSON, with BENCH_HEADER ("name: value") when
-- set, and prints one line of figures at the end (latencies in microseconds).
local body_path = os.getenv("BENCH_BODY")
local file = assert(io.open(body_path, "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
local extra = os.getenv("BENCH_HEADER")
if extra and extra ~= "" then
  local name, value = extra:match("^([^:]+):%s*(.*)$")
  wrk.headers[name] = value
end

function done(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.status + summary.errors.timeout
  io.write(string.format("requests=%d errors=%d rps=%.1f p50_us=%d p99_us=%d bytes_per_s=%.0f\n",
    summary.requests, errors, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), summary.bytes / (summary.duration / 1e6)))
end
