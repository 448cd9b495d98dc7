// The web build's page as a viewer meets it: the site and its zip, the overlay
// and the four ways to start, the scale at several window sizes and in
// fullscreen, the title and the favicon, the sound paused while the page is
// hidden, and the failure report in place of the desktop's message box.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { PNG } = require("pngjs");
const harness = require("./harness");

const siteFiles = ["index.html", "somoteka.data", "somoteka.js", "somoteka.wasm"];
const caption = "ヌバリン　ソモテカ";

let server;
let browser;
const runs = [];

before(async () => {
  server = await harness.serve();
  browser = await harness.launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.server.close();
});

async function open(options, viewport) {
  const run = await harness.openPage(browser, server.url, options, viewport);
  runs.push(run);
  return run;
}

async function started(options = {}, viewport = undefined) {
  const run = await open(options, viewport);
  await run.next("ready");
  await run.page.click("#overlay");
  await run.next("flip", (frame) => frame === 0);
  return run;
}

const scaleOf = (page) => page.evaluate(() => {
  const box = document.getElementById("screen").getBoundingClientRect();
  return { width: box.width, height: box.height, innerWidth, innerHeight };
});

test("the site is the page, the script, the WebAssembly and the media package; the zip holds exactly those", () => {
  assert.deepEqual(fs.readdirSync(harness.site).sort(), siteFiles);
  const zip = path.join(path.dirname(harness.site), "somoteka-1.0-web.zip");
  const listing = execFileSync("python3", ["-c",
    "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size)", zip],
    { encoding: "utf8" });
  const entries = listing.trim().split("\n").map((line) => line.split(" "));
  assert.deepEqual(entries.map(([name]) => name).sort(), siteFiles);
  for (const [name, size] of entries) {
    assert.equal(Number(size), fs.statSync(path.join(harness.site, name)).size, name);
  }
});

test("before the start, the overlay says what the scene is and offers the start once loaded", async () => {
  const run = await open({});
  await run.next("ready");
  // Read without a gesture: the page's text is in the DOM the server sent.
  const overlay = await run.page.$eval("#overlay", (element) => ({
    hidden: element.hidden,
    heading: element.querySelector("h1").textContent,
    text: element.textContent,
    button: document.getElementById("start").textContent,
    progress: document.getElementById("progress").value,
  }));
  assert.equal(overlay.hidden, false);
  assert.ok(overlay.heading.includes(caption), overlay.heading);
  assert.match(overlay.text, /pixel-art scene/);
  assert.equal(overlay.button, "Click to start");
  assert.equal(overlay.progress, 1);
  await run.page.close();
});

describe("a click, a tap, Enter or Space starts the scene", () => {
  const phone = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };
  const ways = [
    { name: "a click", viewport: undefined, act: (page) => page.click("#overlay") },
    { name: "a tap on a phone", viewport: phone, act: (page) => page.tap("#overlay") },
    { name: "Enter", viewport: undefined, act: (page) => page.keyboard.press("Enter") },
    { name: "Space", viewport: undefined, act: (page) => page.keyboard.press("Space") },
  ];
  for (const way of ways) {
    test(way.name, async () => {
      const run = await open({}, way.viewport);
      await run.next("ready");
      await way.act(run.page);
      await run.next("flip", (frame) => frame === 0);
      await run.next("audio", (state) => state === "running");
      assert.equal(await run.page.$eval("#overlay", (element) => element.hidden), true);
      await run.page.close();
    });
  }
});

describe("while the media are still coming, the progress bar moves and a start waits for them", () => {
  const ways = [
    { name: "a click", act: (page) => page.click("#overlay") },
    { name: "Enter", act: (page) => page.keyboard.press("Enter") },
  ];
  for (const way of ways) {
    test(way.name, async () => {
      // A server of its own, which sends half of the media and holds the rest back.
      const held = await harness.serve({ hold: "somoteka.data" });
      try {
        const run = await harness.openPage(browser, held.url, {});
        runs.push(run);
        await run.until(() => {
          const value = document.getElementById("progress").value;
          return value > 0 && value < 1;
        });
        await way.act(run.page);
        const waiting = await run.page.evaluate(() => ({
          button: document.getElementById("start").textContent,
          overlay: !document.getElementById("overlay").hidden,
          flips: window.somotekaRecord.flips,
        }));
        assert.deepEqual(waiting, { button: "Starting when loaded…", overlay: true, flips: 0 });
        // The rest arrives; the start asked for before goes ahead with no other gesture.
        held.release();
        await run.next("flip", (frame) => frame === 0);
        await run.next("audio", (state) => state === "running");
        assert.equal(await run.page.$eval("#progress", (element) => element.value), 1);
        assert.equal(await run.page.$eval("#overlay", (element) => element.hidden), true);
        await run.page.close();
      } finally {
        held.release();
        held.server.close();
      }
    });
  }
});

describe("the picture takes the largest whole-number scale that fits, sharp", () => {
  const cases = [
    { viewport: { width: 800, height: 600 }, scale: 2 },
    { viewport: { width: 1920, height: 1080 }, scale: 4 },
    { viewport: { width: 390, height: 844, isMobile: true, hasTouch: true }, scale: 1 },
    { viewport: { width: 300, height: 200 }, scale: 1 },
  ];
  for (const { viewport, scale } of cases) {
    test(`${viewport.width}×${viewport.height}: ${scale}×`, async () => {
      const run = await started({}, viewport);
      const shown = await scaleOf(run.page);
      assert.deepEqual([shown.width, shown.height], [320 * scale, 240 * scale]);
      const rendering = await run.page.$eval("#screen", (element) => getComputedStyle(element).imageRendering);
      assert.equal(rendering, "pixelated");
      await run.page.close();
    });
  }

  test("a resized window fits the picture again", async () => {
    const run = await started({}, { width: 800, height: 600 });
    await run.page.setViewport({ width: 1920, height: 1080 });
    await run.until(() => document.getElementById("screen").getBoundingClientRect().width === 1280);
    await run.page.setViewport({ width: 600, height: 400 });
    await run.until(() => document.getElementById("screen").getBoundingClientRect().width === 320);
    await run.page.close();
  });
});

describe("fullscreen keeps a whole-number scale on black", () => {
  const controls = [
    { name: "the F key", act: (page) => page.keyboard.press("f") },
    { name: "the button", act: (page) => page.click("#fullscreen") },
  ];
  for (const control of controls) {
    test(control.name, async () => {
      const run = await started();
      await control.act(run.page);
      await run.until(() => document.fullscreenElement !== null);
      const shown = await scaleOf(run.page);
      const scale = Math.max(1, Math.floor(Math.min(shown.innerWidth / 320, shown.innerHeight / 240)));
      assert.deepEqual([shown.width, shown.height], [320 * scale, 240 * scale]);
      const background = await run.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(0, 0, 0)");
      await control.act(run.page);
      await run.until(() => document.fullscreenElement === null);
      await run.page.close();
    });
  }
});

// The window icon as the desktop loads it: the BMP's palette colours, its key (raw value 15) transparent.
function iconPixels() {
  const bytes = fs.readFileSync(path.join(harness.sourceDir, "data", "images", "icon.bmp"));
  const offset = bytes.readUInt32LE(10);
  const headerSize = bytes.readUInt32LE(14);
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  assert.equal(bytes.readUInt16LE(28), 8, "an 8-bit icon");
  const palette = 14 + headerSize;
  const stride = Math.ceil(width / 4) * 4;
  const rgba = Buffer.alloc(width * Math.abs(height) * 4);
  for (let y = 0; y < Math.abs(height); y++) {
    const row = height > 0 ? Math.abs(height) - 1 - y : y;
    for (let x = 0; x < width; x++) {
      const index = bytes[offset + row * stride + x];
      const o = 4 * (y * width + x);
      rgba[o] = bytes[palette + 4 * index + 2];
      rgba[o + 1] = bytes[palette + 4 * index + 1];
      rgba[o + 2] = bytes[palette + 4 * index];
      rgba[o + 3] = index === 15 ? 0 : 255;
    }
  }
  return { width, height: Math.abs(height), rgba };
}

test("the title is the caption, and the favicon's pixels are the icon's with its key transparent", async () => {
  const run = await started();
  assert.equal(await run.page.title(), caption);
  const href = await run.page.$eval("#favicon", (element) => element.href);
  assert.match(href, /^data:image\/png;base64,/);
  const favicon = PNG.sync.read(Buffer.from(href.split(",")[1], "base64"));
  const icon = iconPixels();
  assert.deepEqual([favicon.width, favicon.height], [icon.width, icon.height]);
  for (let i = 0; i < icon.rgba.length; i += 4) {
    const expected = icon.rgba.subarray(i, i + 4);
    const shown = favicon.data.subarray(i, i + 4);
    const same = expected[3] === 0 ? shown[3] === 0 : Buffer.compare(expected, shown) === 0;
    assert.ok(same, `pixel ${i / 4}: ${[...shown]} for ${[...expected]}`);
  }
  assert.ok(icon.rgba.some((value, i) => i % 4 === 3 && value === 0), "the icon has transparent pixels");
  await run.page.close();
});

test("a hidden page suspends the sound, and showing it again resumes it", async () => {
  const run = await started();
  await run.next("audio", (state) => state === "running");
  const other = await browser.newPage();
  await other.bringToFront();
  await run.until(() => document.hidden && window.somotekaRecord.context.state === "suspended");
  await run.page.bringToFront();
  await run.until(() => !document.hidden && window.somotekaRecord.context.state === "running");
  await other.close();
  assert.deepEqual(await run.page.evaluate(() => window.somotekaRecord.states.slice(-3)),
    ["running", "suspended", "running"]);
  await run.page.close();
});

// What the desktop program prints after "somoteka: " with `missing` taken out of its media.
function desktopReport(missing) {
  const program = process.env.SOMOTEKA_BIN;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "somoteka-web-report-"));
  try {
    fs.cpSync(path.join(harness.sourceDir, "data"), path.join(folder, "data"), { recursive: true });
    fs.rmSync(path.join(folder, missing));
    const result = spawnSync(program, [], {
      cwd: folder, encoding: "utf8", timeout: harness.deadline,
      env: { ...process.env, SDL_VIDEODRIVER: "dummy", SDL_AUDIODRIVER: "dummy", ASAN_OPTIONS: "detect_leaks=0" },
    });
    assert.equal(result.status, 1, result.stderr);
    const prefix = `${path.basename(program)}: `;
    assert.ok(result.stderr.startsWith(prefix), result.stderr);
    return result.stderr.slice(prefix.length).replace(/\n$/, "");
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

async function reportShown(run) {
  await run.next("report");
  return run.page.evaluate(() => ({
    report: document.getElementById("report").textContent,
    overlay: !document.getElementById("overlay").hidden,
    start: !document.getElementById("start").hidden,
  }));
}

describe("a missing medium shows the desktop's report in the page, and the scene stops", () => {
  const media = ["data/images/icon.bmp", "data/sounds/559.ogg", "data/fonts/day_tt/DAYROM__.ttf",
    "data/images/varnu/Varnu071022-2.png", "data/sounds/kin.wav"];
  for (const missing of media) {
    test(missing, { skip: !process.env.SOMOTEKA_BIN && "SOMOTEKA_BIN names no desktop program" }, async () => {
      const expected = desktopReport(missing);
      const run = await open({ remove: missing });
      await run.next("ready");
      await run.page.click("#overlay");
      const shown = await reportShown(run);
      assert.equal(shown.report, expected);
      assert.deepEqual([shown.overlay, shown.start], [true, false]);
      // The run has ended with status 1, before its first frame.
      assert.deepEqual(await run.page.evaluate(() => [window.EXITSTATUS, window.somotekaRecord.flips]), [1, 0]);
      await run.page.close();
    });
  }
});

describe("a browser without what the scene needs gets the report", () => {
  const cases = [
    { name: "no Web Audio", options: { noWebAudio: true }, click: true,
      report: "user error (Mix_OpenAudio\nSDL message: No Web Audio in this browser)" },
    { name: "no WebAssembly", options: { noWebAssembly: true }, click: false,
      report: "user error (WebAssembly\nSDL message: This browser runs no WebAssembly)" },
  ];
  for (const { name, options, click, report } of cases) {
    test(name, async () => {
      const run = await open(options);
      if (click) {
        await run.next("ready");
        await run.page.click("#overlay");
      }
      const shown = await reportShown(run);
      assert.equal(shown.report, report);
      await run.page.close();
    });
  }
});

test("a test waiting on a page that has failed ends at once, with the page's report", async () => {
  const run = await open({ remove: "data/images/icon.bmp" });
  await run.next("ready");
  await run.page.click("#overlay");
  await assert.rejects(run.next("flip", (frame) => frame === 0), /its report: user error \(IMG_Load\n/);
  await assert.rejects(run.until(() => false), /its report: user error \(IMG_Load\n/);
  await run.page.close();
});

test("no page left anything in the console", () => {
  assert.ok(runs.length > 0);
  for (const run of runs) assert.deepEqual(run.complaints, []);
});
