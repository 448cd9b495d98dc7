// The web build's golden frames: each one of test/golden/ pixel for pixel on
// the page's canvas, read at its own flip. The program runs on a clock of the
// test's (the page's clock hook), which lets it reach frame 100000 in seconds.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { PNG } = require("pngjs");
const harness = require("./harness");

const goldenDir = path.join(harness.sourceDir, "test", "golden");
const goldenFrames = fs.readFileSync(path.join(goldenDir, "frames.txt"), "utf8")
  .split("\n").filter((line) => /^\d/.test(line)).map((line) => Number(line.split(/\s+/)[0]));

let server;
let browser;
let run;
let frames;

before(async () => {
  server = await harness.serve();
  browser = await harness.launch();
  run = await harness.openPage(browser, server.url, { clock: "virtual", frames: goldenFrames });
  await run.next("ready");
  await run.page.click("#overlay");
  await run.next("flip", (frame) => frame === Math.max(...goldenFrames));
  frames = await harness.keptFrames(run.page);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.server.close();
});

test("the golden frames are listed", () => {
  assert.ok(goldenFrames.includes(0) && goldenFrames.includes(100000), goldenFrames.join(" "));
});

for (const frame of goldenFrames) {
  test(`frame ${frame} is its golden frame on the canvas`, () => {
    const name = `frame-${String(frame).padStart(5, "0")}.png`;
    const golden = PNG.sync.read(fs.readFileSync(path.join(goldenDir, name)));
    const shown = frames[frame];
    assert.ok(shown, `frame ${frame} was not kept`);
    assert.equal(golden.width, harness.width);
    assert.equal(golden.height, harness.height);
    assert.equal(shown.length, golden.data.length);
    const differing = [];
    for (let i = 0; i < shown.length; i += 4) {
      if (shown[i] !== golden.data[i] || shown[i + 1] !== golden.data[i + 1]
          || shown[i + 2] !== golden.data[i + 2] || shown[i + 3] !== 255) {
        differing.push(i / 4);
      }
    }
    const at = (p) => `(${p % harness.width}, ${Math.floor(p / harness.width)})`;
    assert.equal(differing.length, 0,
      `${differing.length} pixels differ, the first at ${differing.slice(0, 5).map(at).join(" ")}`);
  });
}

test("the run left nothing in the console", () => {
  assert.deepEqual(run.complaints, []);
});
