// What the web build's tests share: the site served on 127.0.0.1, Debian's chromium
// driven headless by puppeteer-core, and a page opened with the test hooks installed.
//
// The hooks (window.somotekaTest, read by the page at load) are the only way
// a test reaches into the page before the viewer's gesture: puppeteer's
// evaluate counts as a gesture itself, so until the start a test only listens
// to what the hooks report through an exposed function.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const site = process.env.SOMOTEKA_WEB_SITE;
if (!site || !fs.existsSync(path.join(site, "index.html"))) {
  throw new Error("SOMOTEKA_WEB_SITE must name the built site (bash scripts/web.sh)");
}
const sourceDir = path.resolve(__dirname, "..", "..");
const width = 320;
const height = 240;
// Generous: a machine busy with other builds is slow, never wrong. A page
// that reports a failure ends the wait at once; SOMOTEKA_TEST_DEADLINE (in
// seconds) shortens it for someone hunting a fault.
const deadline = 1000 * (Number(process.env.SOMOTEKA_TEST_DEADLINE) || 300);

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".wasm": "application/wasm",
  ".data": "application/octet-stream",
};

// Serves the site's files, and nothing else, on a free port of 127.0.0.1.
// With `hold`, the name of one of them, that file stops half way until
// `release()` is called: a download still under way, for as long as a test needs.
function serve({ hold } = {}) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/$/, "/index.html");
    const file = path.join(site, path.basename(name));
    if (path.dirname(name) !== "/" || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream",
      "Content-Length": fs.statSync(file).size });
    if (path.basename(file) !== hold) {
      fs.createReadStream(file).pipe(response);
      return;
    }
    const bytes = fs.readFileSync(file);
    response.write(bytes.subarray(0, bytes.length >> 1));
    await released;
    response.end(bytes.subarray(bytes.length >> 1));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/`, release }));
  });
}

// Debian's chromium, headless. Its sound goes through libpulse even muted,
// which without a runtime folder of its own makes one in TMPDIR and links it
// from the user's ~/.config/pulse, where it outlives the tests: it gets a
// folder of its own, removed when the browser has gone.
async function launch() {
  const args = ["--mute-audio"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), "somoteka-pulse-"));
  try {
    const browser = await puppeteer.launch({ executablePath: process.env.SOMOTEKA_CHROMIUM || "/usr/bin/chromium",
      headless: true, args, protocolTimeout: deadline, env: { ...process.env, PULSE_RUNTIME_PATH: runtime } });
    browser.once("disconnected", () => fs.rmSync(runtime, { recursive: true, force: true }));
    return browser;
  } catch (error) {
    fs.rmSync(runtime, { recursive: true, force: true });
    throw error;
  }
}

// The page's side of the hooks; `options` says what to record.
//   clock: "virtual" runs the program on a clock of the test's, as fast as it can go
//   frames: the frame numbers whose flipped canvas is kept
//   sound: keep every mixed buffer with the number of flips before it
//   remove: the path of a medium to take out of the package before the start
//   timing: note when each frame is flipped and when the page was clicked (performance.now())
function installHooks(options) {
  const record = { flips: 0, frames: {}, mixed: [], states: [], context: null, flipTimes: [], clickTime: null };
  window.somotekaRecord = record;
  const wanted = new Set(options.frames || []);
  let copy = null;
  const hooks = {
    flipped(frame, canvas) {
      if (options.timing) record.flipTimes.push(performance.now());
      record.flips = frame + 1;
      if (wanted.has(frame)) {
        // Read through a copy: the page's own canvas stays as the page made it.
        copy = copy || document.createElement("canvas").getContext("2d", { willReadFrequently: true });
        copy.canvas.width = canvas.width;
        copy.canvas.height = canvas.height;
        copy.drawImage(canvas, 0, 0);
        record.frames[frame] = copy.getImageData(0, 0, canvas.width, canvas.height).data;
      }
      if (frame === 0 || wanted.has(frame)) window.somotekaTestEvent("flip", frame);
    },
    audioContext(context) {
      record.context = context;
      record.states.push(context.state);
      context.addEventListener("statechange", () => {
        record.states.push(context.state);
        window.somotekaTestEvent("audio", context.state);
      });
    },
    report(text) {
      window.somotekaTestEvent("report", text);
    },
    ready() {
      window.somotekaTestEvent("ready", {
        state: record.context ? record.context.state : "none",
        mixed: record.mixed.length,
        flips: record.flips,
      });
    },
  };
  if (options.sound) {
    hooks.mixed = (samples, flips) => record.mixed.push({ samples, flips });
  }
  if (options.timing) {
    addEventListener("click", () => { record.clickTime = record.clickTime || performance.now(); }, true);
  }
  if (options.clock === "virtual") {
    // Each wait moves the clock on at once; every 500th lets the page run.
    let now = 0;
    let waits = 0;
    hooks.clock = {
      now: () => now,
      sleep(ms) {
        now += ms;
        return ++waits % 500 === 0 ? 0 : -1;
      },
    };
  }
  if (options.remove) {
    hooks.beforeMain = () => window.FS.unlink("/" + options.remove);
  }
  if (options.noWebAudio) {
    delete window.AudioContext;
    delete window.AudioWorkletNode;
  }
  if (options.noWebAssembly) {
    delete window.WebAssembly;
  }
  window.somotekaTest = hooks;
}

// Opens the site in a new page of `browser` with the hooks. Returns the page,
// the console's errors and warnings (with the page's own errors and failed
// requests), `next(name, test)`: a promise of the next event of that name
// whose data passes `test`, and `until(fn, args, {polling})`: a promise that
// `fn(...args)`, run in the page, returns true. Both end at once, refused, when the page
// reports a failure (its report shown, an error thrown, a request failed)
// while a test waits for anything else; `next("report")` waits for the report.
async function openPage(browser, url, options = {}, viewport = { width: 800, height: 600 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const complaints = [];
  const waiting = [];
  const seen = [];
  let failure = null;
  const fail = (what) => {
    failure = failure || what;
    for (const waiter of waiting.slice()) {
      if (waiter.name !== "report") {
        waiting.splice(waiting.indexOf(waiter), 1);
        waiter.reject(new Error(`the page failed while a test waited for ${waiter.what}: ${failure}`));
      }
    }
  };
  page.on("console", (message) => {
    if (["error", "warn", "warning", "assert"].includes(message.type())) {
      complaints.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => {
    complaints.push(`page error: ${error.message}`);
    fail(`page error: ${error.message}`);
  });
  page.on("requestfailed", (request) => {
    complaints.push(`request failed: ${request.url()}`);
    fail(`request failed: ${request.url()}`);
  });
  page.on("response", (response) => {
    if (response.status() >= 400) {
      complaints.push(`HTTP ${response.status()}: ${response.url()}`);
      fail(`HTTP ${response.status()}: ${response.url()}`);
    }
  });
  await page.exposeFunction("somotekaTestEvent", (name, data) => {
    seen.push({ name, data });
    for (const waiter of waiting.slice()) {
      if (waiter.name === name && waiter.test(data)) {
        waiting.splice(waiting.indexOf(waiter), 1);
        waiter.resolve(data);
      }
    }
    if (name === "report") fail(`its report: ${data}`);
  });
  // A wait for the event `name` whose data passes `test`: its promise, refused
  // at the deadline or, unless it waits for the report, when the page fails;
  // and `cancel()`, which forgets it.
  const wait = (name, what, test, late) => {
    const waiter = { name, what, test };
    const promise = new Promise((resolve, reject) => {
      Object.assign(waiter, { resolve, reject });
      if (failure && name !== "report") {
        reject(new Error(`the page had failed before a test waited for ${what}: ${failure}`));
        return;
      }
      waiting.push(waiter);
      setTimeout(() => {
        if (!waiting.includes(waiter)) return;
        waiting.splice(waiting.indexOf(waiter), 1);
        reject(new Error(`${late} within ${deadline / 1000} s`));
      }, deadline).unref();
    });
    const cancel = () => {
      if (waiting.includes(waiter)) waiting.splice(waiting.indexOf(waiter), 1);
      promise.catch(() => {});
    };
    return { promise, cancel };
  };
  const next = (name, test = () => true) => {
    const earlier = seen.find((event) => event.name === name && test(event.data));
    if (earlier) return Promise.resolve(earlier.data);
    return wait(name, `a "${name}" event`, test, `no "${name}" event`).promise;
  };
  const until = async (fn, args = [], { polling = "raf" } = {}) => {
    // The page's own wait, raced with a failure of the page.
    const failed = wait(null, "a condition in the page", () => false, "the condition was never met");
    const met = page.waitForFunction(fn, { timeout: deadline, polling }, ...args);
    try {
      return await Promise.race([met, failed.promise]);
    } finally {
      failed.cancel();
      met.catch(() => {});
    }
  };
  await page.evaluateOnNewDocument(installHooks, options);
  await page.goto(url, { waitUntil: "load" });
  return { page, complaints, next, until };
}

// The flipped frames the hooks kept, as RGBA bytes.
async function keptFrames(page) {
  const encoded = await page.evaluate(() => {
    const out = {};
    for (const [frame, data] of Object.entries(window.somotekaRecord.frames)) {
      let text = "";
      for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      }
      out[frame] = btoa(text);
    }
    return out;
  });
  const frames = {};
  for (const [frame, text] of Object.entries(encoded)) frames[frame] = Buffer.from(text, "base64");
  return frames;
}

// The mixed buffers the hooks kept: [{samples: Int16Array, flips}].
async function keptSound(page) {
  const encoded = await page.evaluate(() => window.somotekaRecord.mixed.map(({ samples, flips }) => {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { data: btoa(text), flips };
  }));
  return encoded.map(({ data, flips }) => {
    const bytes = Buffer.from(data, "base64");
    return { samples: new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2), flips };
  });
}

module.exports = { site, sourceDir, width, height, deadline, serve, launch, openPage, keptFrames, keptSound };
