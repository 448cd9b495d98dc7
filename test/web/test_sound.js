// The web build's sound as the page's audio plays it, tapped where the program
// mixes it: nothing before the viewer's gesture; then the music as the
// desktop decodes it (oggdec, within 1 LSB: libvorbis rounds its floats to
// nearest-even on x86-64 and half up on wasm), each of the eight hits added
// from the first buffer mixed after its frame, and the fade ending in silence.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const harness = require("./harness");

// The script's sound frames, as the scene's headers define them.
function constant(header, name) {
  const text = fs.readFileSync(path.join(harness.sourceDir, "scene", header), "utf8");
  const match = new RegExp(`${name}(?:\\[\\])? = \\{?([^};]*)\\}?;`).exec(text);
  assert.ok(match, `${name} in scene/${header}`);
  return match[1].split(",").map(Number);
}
const hitFrames = [...constant("enemy.h", "enemyHitFrames"), ...constant("hero.h", "heroHitFrames")]
  .sort((a, b) => a - b);
const [fadeFrame] = constant("hero.h", "musicFadeFrame");
const [fadeMilliseconds] = constant("hero.h", "musicFadeMilliseconds");
const rate = 44100;
const channels = 2;
const silenceAfterFade = 3.4; // seconds the tail must hold, at least

// The music as the desktop decodes it: 16-bit stereo samples.
function decodedMusic() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "somoteka-web-sound-"));
  try {
    const raw = path.join(folder, "music.raw");
    execFileSync("oggdec", ["-Q", "-R", "-o", raw, path.join(harness.sourceDir, "data", "sounds", "559.ogg")]);
    const bytes = fs.readFileSync(raw);
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The hit sound as the mixer plays it: its mono 16-bit samples on both channels.
function hitSound() {
  const bytes = fs.readFileSync(path.join(harness.sourceDir, "data", "sounds", "kin.wav"));
  let at = 12;
  while (bytes.toString("ascii", at, at + 4) !== "data") at += 8 + bytes.readUInt32LE(at + 4);
  const length = bytes.readUInt32LE(at + 4) / 2;
  const stereo = new Int16Array(length * 2);
  for (let i = 0; i < length; i++) stereo[2 * i] = stereo[2 * i + 1] = bytes.readInt16LE(at + 8 + 2 * i);
  return stereo;
}

let server;
let browser;
let run;
let atReady;
let buffers;
let bufferLength;
let fadeBuffer;
let mixed;
let music;
let hit;

before(async () => {
  const musicOnce = decodedMusic();
  hit = hitSound();
  server = await harness.serve();
  browser = await harness.launch();
  run = await harness.openPage(browser, server.url, { sound: true });
  atReady = await run.next("ready");
  // A page that runs slower than the clock, as on a busy machine, if asked:
  // the sound must come out the same, only with more of it mixed per frame.
  const slower = Number(process.env.SOMOTEKA_WEB_SLOWER || 1);
  if (slower > 1) {
    const session = await run.page.target().createCDPSession();
    await session.send("Emulation.setCPUThrottlingRate", { rate: slower });
  }
  await run.page.click("#overlay");
  await run.next("audio", (state) => state === "running");
  // Until the fade and the silence after it have been mixed.
  const fadeBuffers = Math.ceil(fadeMilliseconds / 1000 * rate / 4096) + 2;
  const tail = Math.ceil(silenceAfterFade * rate / 4096) + 1;
  await run.until((fade, count) => {
    const mixedSoFar = window.somotekaRecord.mixed;
    const first = mixedSoFar.findIndex((buffer) => buffer.flips >= fade);
    return first >= 0 && mixedSoFar.length >= first + count;
  }, [fadeFrame, fadeBuffers + tail], { polling: 500 });
  buffers = await harness.keptSound(run.page);
  bufferLength = buffers[0].samples.length;
  fadeBuffer = buffers.findIndex((buffer) => buffer.flips >= fadeFrame);
  mixed = new Int16Array(buffers.length * bufferLength);
  buffers.forEach((buffer, i) => mixed.set(buffer.samples, i * bufferLength));
  // The music loops for ever, from its start again right after its end. A
  // page that falls behind the clock (a busy machine) mixes more of it than
  // its 25.6 s before the frame of the fade.
  music = new Int16Array(mixed.length);
  for (let i = 0; i < music.length; i++) music[i] = musicOnce[i % musicOnce.length];
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.server.close();
});

// The first buffer mixed after the frame's tasks ran.
const bufferAfter = (frame) => buffers.findIndex((buffer) => buffer.flips >= frame);

test("nothing plays before the gesture, and after it the audio runs", () => {
  assert.deepEqual(atReady, { state: "suspended", mixed: 0, flips: 0 });
  assert.ok(buffers.length > 0);
  assert.equal(buffers[0].flips, 0, "the music starts before the first frame is shown");
});

test("buffers are the device's: 4096 stereo frames", () => {
  assert.equal(bufferLength, 4096 * channels);
  assert.ok(buffers.every((buffer) => buffer.samples.length === bufferLength));
});

test("before the fade, the sound is the music with the hits added, within 1 LSB", () => {
  const end = fadeBuffer * bufferLength;
  assert.ok(end > 0, `${fadeBuffer} buffers before the fade`);
  const expected = Int32Array.from(music.subarray(0, end));
  for (const frame of hitFrames) {
    const start = bufferAfter(frame) * bufferLength;
    for (let i = 0; i < hit.length && start + i < end; i++) expected[start + i] += hit[i];
  }
  let worst = 0;
  let worstAt = 0;
  let off = 0;
  for (let i = 0; i < end; i++) {
    const difference = Math.abs(mixed[i] - Math.max(-32768, Math.min(32767, expected[i])));
    if (difference > 0) off++;
    if (difference > worst) {
      worst = difference;
      worstAt = i;
    }
  }
  assert.ok(worst <= 1, `sample ${worstAt} (buffer ${Math.floor(worstAt / bufferLength)}) is off by ${worst}; ${off} of ${end} differ`);
});

for (const frame of hitFrames) {
  test(`the hit of frame ${frame} starts the first buffer mixed after it`, () => {
    const index = bufferAfter(frame);
    assert.ok(index > 0 && index < fadeBuffer + 2, `buffer ${index}`);
    const residual = (i) => mixed[i] - music[i];
    const start = index * bufferLength;
    // The hit's first samples, where the sum has not clipped, and nothing of it in the buffer before.
    let matched = 0;
    for (let i = 0; i < 512; i++) {
      const sum = music[start + i] + hit[i];
      if (sum > -32768 && sum < 32767) {
        assert.ok(Math.abs(residual(start + i) - hit[i]) <= 1, `sample ${i} of buffer ${index}`);
        matched++;
      }
    }
    assert.ok(matched > 256, `${matched} unclipped samples`);
    for (let i = start - bufferLength; i < start; i++) {
      assert.ok(Math.abs(residual(i)) <= 1, `sample ${i - start + bufferLength} of buffer ${index - 1}`);
    }
  });
}

test("the music fades out, then the sound is silent for good", () => {
  const level = (from, to) => {
    let sum = 0;
    for (let i = from; i < to; i++) sum += mixed[i] * mixed[i];
    return Math.sqrt(sum / (to - from));
  };
  const musicLevel = (from, to) => {
    let sum = 0;
    for (let i = from; i < to; i++) sum += music[i] ** 2;
    return Math.sqrt(sum / (to - from));
  };
  // Halfway through, quieter than the music itself, but not yet silent.
  const halfway = fadeBuffer + Math.round(fadeMilliseconds / 2000 * rate / 4096);
  const from = halfway * bufferLength;
  const to = from + bufferLength;
  assert.ok(level(from, to) < 0.8 * musicLevel(from, to) && level(from, to) > 0,
    `level ${level(from, to)} against the music's ${musicLevel(from, to)}`);
  let last = mixed.length - 1;
  while (last >= 0 && mixed[last] === 0) last--;
  const fadeEnd = (fadeBuffer + Math.ceil(fadeMilliseconds / 1000 * rate / 4096) + 1) * bufferLength;
  assert.ok(last < fadeEnd, `sound until sample ${last}, the fade ends by ${fadeEnd}`);
  const silent = (mixed.length - 1 - last) / channels / rate;
  assert.ok(silent >= silenceAfterFade, `${silent.toFixed(2)} s of silence`);
});

test("the run left nothing in the console", () => {
  assert.deepEqual(run.complaints, []);
});
