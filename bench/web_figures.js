// Figures of the web build in headless Chromium: the page's weight, the time
// from the click to the first frame, frames per second and the longest gap
// over a real-time run, and the browser's CPU per frame. Run by
// `bash scripts/web.sh --figures`; SOMOTEKA_WEB_SITE names the site,
// SOMOTEKA_FIGURE_ROUNDS the rounds of the click (default 5) and
// SOMOTEKA_FIGURE_SECONDS the length of the run (default 30).
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const harness = require("../test/web/harness");

const rounds = Number(process.env.SOMOTEKA_FIGURE_ROUNDS || 5);
const seconds = Number(process.env.SOMOTEKA_FIGURE_SECONDS || 30);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const number = (value, digits = 0) => value.toLocaleString("en-US",
  { minimumFractionDigits: digits, maximumFractionDigits: digits });

function weight() {
  console.log("Page weight, bytes (gzip -9):");
  let raw = 0;
  let packed = 0;
  for (const name of fs.readdirSync(harness.site).sort()) {
    const bytes = fs.readFileSync(path.join(harness.site, name));
    const gzipped = zlib.gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length;
    packed += gzipped;
    console.log(`  ${name.padEnd(14)} ${number(bytes.length).padStart(10)} ${number(gzipped).padStart(10)}`);
  }
  console.log(`  ${"all".padEnd(14)} ${number(raw).padStart(10)} ${number(packed).padStart(10)}`
    + ` (${(packed / 1048576).toFixed(3)} MiB gzipped)`);
}

// CPU seconds of every process of the browser, of the page's renderer, and
// the renderer's main thread's busy time (`pageSession` has Performance enabled).
async function cpuTimes(browser, pageSession) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  await session.detach();
  const { metrics } = await pageSession.send("Performance.getMetrics");
  const taskSeconds = metrics.find((metric) => metric.name === "TaskDuration").value;
  return {
    all: processInfo.reduce((sum, info) => sum + info.cpuTime, 0),
    renderer: processInfo.filter((info) => info.type === "renderer").reduce((sum, info) => sum + info.cpuTime, 0),
    mainThread: taskSeconds,
  };
}

async function main() {
  weight();
  const server = await harness.serve();
  const browser = await harness.launch();
  try {
    const clicks = [];
    for (let round = 0; round < rounds; round++) {
      const run = await harness.openPage(browser, server.url, { timing: true });
      await run.next("ready");
      await run.page.click("#overlay");
      await run.next("flip", (frame) => frame === 0);
      const [clicked, shown] = await run.page.evaluate(() =>
        [window.somotekaRecord.clickTime, window.somotekaRecord.flipTimes[0]]);
      clicks.push(shown - clicked);
      await run.page.close();
    }
    console.log(`Click to first frame, ms: median ${clicks.length ? median(clicks).toFixed(1) : "-"}`
      + ` (rounds ${clicks.map((ms) => ms.toFixed(1)).join(", ")})`);

    const run = await harness.openPage(browser, server.url, { timing: true });
    await run.next("ready");
    await run.page.click("#overlay");
    // From the second second on, past the start-up's own frames.
    const first = 60;
    const last = first + Math.round(seconds * 60);
    await run.next("flip", (frame) => frame === 0);
    await run.page.waitForFunction((count) => window.somotekaRecord.flipTimes.length > count,
      { timeout: harness.deadline, polling: 100 }, first);
    const pageSession = await run.page.createCDPSession();
    await pageSession.send("Performance.enable");
    const before = await cpuTimes(browser, pageSession);
    const framesBefore = await run.page.evaluate(() => window.somotekaRecord.flipTimes.length);
    await run.page.waitForFunction((count) => window.somotekaRecord.flipTimes.length > count,
      { timeout: harness.deadline + seconds * 2000, polling: 500 }, last);
    const after = await cpuTimes(browser, pageSession);
    const times = await run.page.evaluate(() => window.somotekaRecord.flipTimes);
    const framesAfter = times.length;
    const span = times.slice(first, last + 1);
    const gaps = span.slice(1).map((time, i) => time - span[i]);
    const fps = (span.length - 1) / ((span[span.length - 1] - span[0]) / 1000);
    console.log(`Real-time run, frames ${first} to ${last}: ${fps.toFixed(3)} frames per second,`
      + ` longest gap ${Math.max(...gaps).toFixed(1)} ms, shortest ${Math.min(...gaps).toFixed(1)} ms,`
      + ` median ${median(gaps).toFixed(2)} ms`);
    const frames = framesAfter - framesBefore;
    const perFrame = (key) => ((after[key] - before[key]) / frames * 1e6).toFixed(0);
    console.log(`CPU per frame over ${frames} frames, µs: all of the browser's processes ${perFrame("all")},`
      + ` the page's renderer ${perFrame("renderer")}, its main thread's tasks ${perFrame("mainThread")}`);
    if (run.complaints.length) console.log(`Console: ${run.complaints.join("; ")}`);
  } finally {
    await browser.close();
    server.server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
