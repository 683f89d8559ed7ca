// Benchmark: a thousand page updates in a row through ctlhost --serve.
//
// 1000 taps on the bar's buttons are sent without waiting between them
// (each tap gives a Click and a ButtonPressed: 2000 events), once by a
// client beside the page (six connections, as a browser opens) and once by
// the page itself. The figures:
// how long the burst takes until the last event is on the page; the latency
// from a control event (the time the host's sink heard it) to the page
// (the time the element was added), over every event; how long /state takes
// to answer during the burst (the message loop answers it between taps); and
// whether every event arrived, once, in order.
//
//   NPM_DIR=build/tests/web/npm CTLHOST=build-release/bin/ctlhost node bench/web/page_updates.mjs
//
// NPM_DIR is a folder where `npm ci` installed tests/web/package-lock.json
// (the browser test's fixture leaves one in the build tree).
import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(process.env.NPM_DIR || "build/tests/web/npm") + "/");
const { chromium } = require("playwright-core");
const ctlhost = process.env.CTLHOST || "build/bin/ctlhost";
const taps = Number(process.env.TAPS || 1000);

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function get(port, pathAndQuery) {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    http.get({ host: "127.0.0.1", port, path: pathAndQuery }, (res) => {
      res.resume();
      res.on("end", () => resolve(performance.now() - start));
    }).on("error", reject);
  });
}

const child = spawn(ctlhost, ["--serve", path.join(here, "burst.lua"), "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve, reject) => {
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const m = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\w+))$/.exec(line);
    if (m) resolve({ url: m[1], port: Number(m[2]), token: m[3] });
  });
  child.on("exit", () => reject(new Error("ctlhost ended")));
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox"] });
try {
  const page = await browser.newPage();
  await page.goto(address.url);
  await page.locator("#status[data-status=live]").waitFor();
  await page.locator('svg [data-item-index="1"]').waitFor();
  // Where each button's middle is in bar coordinates.
  const state = await (await fetch(`http://127.0.0.1:${address.port}/state?token=${address.token}`)).json();
  const buttons = state.controls[0].bar.buttons.filter((b) => b.kind === "button")
    .map((b) => ({ x: b.x + Math.floor(b.w / 2), y: b.y + Math.floor(b.h / 2) }));

  await page.evaluate(() => {
    window.arrivals = [];
    window.firstSeq = 0;
    new MutationObserver((records) => {
      const now = performance.timeOrigin + performance.now();
      for (const r of records) for (const li of r.addedNodes) {
        window.arrivals.push({ seq: Number(li.dataset.seq), wall: Number(li.dataset.wall), now, text: li.textContent });
      }
    }).observe(document.getElementById("events"), { childList: true });
  });

  const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
  function tap(b) {
    return new Promise((resolve, reject) => {
      const body = `op=tap&control=1&x=${b.x}&y=${b.y}`;
      const req = http.request({ host: "127.0.0.1", port: address.port, path: `/action?token=${address.token}`,
        method: "POST", agent, headers: { "Content-Type": "application/x-www-form-urlencoded",
          "Content-Length": body.length } }, (res) => { res.resume(); res.on("end", resolve); });
      req.on("error", reject);
      req.end(body);
    });
  }
  for (const sender of ["a client beside the page", "the page"]) {
  await page.evaluate(() => { window.arrivals = []; });
  // /state every 50 ms while the burst runs.
  const stateTimes = [];
  let bursting = true;
  const poller = (async () => {
    while (bursting) {
      stateTimes.push(await get(address.port, `/state?token=${address.token}`));
      await new Promise((r) => setTimeout(r, 50));
    }
  })();

  const started = Date.now();
  const answered = sender === "the page" ? await page.evaluate(async ({ buttons, taps }) => {
    const start = performance.now();
    const sent = [];
    for (let i = 0; i < taps; ++i) {
      const b = buttons[i % buttons.length];
      sent.push(fetch("/action" + location.search, { method: "POST",
        body: new URLSearchParams({ op: "tap", control: 1, x: b.x, y: b.y }) }));
    }
    await Promise.all(sent);
    return performance.now() - start;
  }, { buttons, taps }) : await (async () => {
    const start = performance.now();
    await Promise.all(Array.from({ length: taps }, (_, i) => tap(buttons[i % buttons.length])));
    return performance.now() - start;
  })();
  await page.waitForFunction((n) => window.arrivals.filter((a) => a.text.startsWith("ButtonPressed")).length >= n, taps,
    { timeout: 120000, polling: 50 });
  const elapsed = Date.now() - started;
  bursting = false;
  await poller;

  const arrivals = await page.evaluate(() => window.arrivals);
  const pressed = arrivals.filter((a) => a.text.startsWith("ButtonPressed"));
  const inOrder = arrivals.every((a, i) => i === 0 || a.seq === arrivals[i - 1].seq + 1);
  const latencies = arrivals.map((a) => a.now - a.wall).sort((a, b) => a - b);
  const times = stateTimes.slice().sort((a, b) => a - b);
  console.log(`-- taps sent by ${sender}`);
  console.log(`taps: ${taps}, events on the page: ${arrivals.length} (ButtonPressed ${pressed.length}), ` +
    `numbered in order without gaps: ${inOrder}`);
  console.log(`every tap answered after ${answered.toFixed(0)} ms`);
  console.log(`burst until the last event was on the page: ${elapsed} ms (${(arrivals.length / (elapsed / 1000)).toFixed(0)} events/s)`);
  console.log(`control event -> page latency, ms: median ${percentile(latencies, 50).toFixed(1)}, ` +
    `p95 ${percentile(latencies, 95).toFixed(1)}, max ${latencies[latencies.length - 1].toFixed(1)}`);
  console.log(`GET /state during the burst (${times.length} requests), ms: median ${percentile(times, 50).toFixed(1)}, ` +
    `max ${times[times.length - 1].toFixed(1)}`);
  if (!inOrder || pressed.length !== taps) process.exitCode = 1;
  }
} finally {
  await browser.close();
  child.kill("SIGTERM");
}
