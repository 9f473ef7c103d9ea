// The page of tollenbrix gui in a real browser: Debian's chromium, driven
// headless by playwright-core, against the program and the virtual reader.
//
//   node page_test.mjs --program P --reader R --work DIR --shots DIR CASE
//
// Each case starts its own readers and its own page, and saves a screenshot
// of each state it reaches into the shots folder. Exits 0 when the case
// passed, 1 when it failed, 77 when Chromium cannot run here (1 in CI).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const SKIPPED = 77;
// A step of a job at a line's pace; generous for two busy cores.
const WAIT = 120000;

const LOGO = Buffer.from(
  "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999" +
  "BBBB67636E0EECCCDDDC999FBBB9333E", "hex");

function argument(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

const options = {
  program: path.resolve(argument("--program")),
  reader: path.resolve(argument("--reader")),
  work: path.resolve(argument("--work")),
  shots: path.resolve(argument("--shots")),
  name: process.argv[process.argv.length - 1],
};

// Ends the case as skipped with the one line that says why; in CI (CI
// is "true" or "1") a skip for a missing part is a failure, by the rule of
// every test runner here (tests/skips.py).
function skip(why) {
  const ci = ["true", "1"].includes((process.env.CI || "").trim().toLowerCase());
  if (ci) {
    console.log("FAILED: " + options.name + ": " + why + ": in CI this is a failure");
    process.exit(1);
  }
  console.log("skipped: " + options.name + ": " + why);
  process.exit(SKIPPED);
}

class Failure extends Error {}

function check(condition, message) {
  if (!condition) throw new Failure(message);
}

function expect(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Failure(what + " differs: expected " + e + ", got " + a);
}

// Returns the path of chromium: $TOLLENBRIX_CHROMIUM, else the first on PATH.
function findChromium() {
  if (process.env.TOLLENBRIX_CHROMIUM) return process.env.TOLLENBRIX_CHROMIUM;
  for (const folder of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  return null;
}

// The case's folder, with what it started, ended on every way out.
const started = [];
let folder = null;

function ending() {
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
}
process.on("exit", ending);

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

async function waitFor(test, what, ms = WAIT) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await test();
    if (found) return found;
    if (Date.now() > deadline) throw new Failure("no " + what + " within " + ms / 1000 + " s");
    await sleep(50);
  }
}

// Starts a virtual reader with args; returns {child, path, log}.
async function startReader(...args) {
  const own = fs.mkdtempSync(path.join(folder, "reader-"));
  const pathFile = path.join(own, "pty");
  const log = path.join(own, "events");
  const child = spawn(options.reader, ["--path-file", pathFile, "--log", log, ...args],
                      { stdio: ["ignore", "ignore", "inherit"] });
  started.push(child);
  const line = await waitFor(() => fs.existsSync(pathFile) && fs.readFileSync(pathFile, "utf8").trim(),
                             "reader's line", 20000);
  return { child, path: line, log };
}

// Starts the page on reader; returns {child, url, data}.
async function startPage(reader, ...args) {
  const data = path.join(folder, "data");
  const child = spawn(options.program, ["gui", "--no-browser", "--port", reader.path, ...args],
                      { cwd: folder, env: Object.assign({}, process.env, { TOLLENBRIX_DATA: data }),
                        stdio: ["ignore", "pipe", "inherit"] });
  started.push(child);
  let out = "";
  child.stdout.on("data", (chunk) => { out += chunk; });
  const url = await waitFor(() => {
    const line = out.split("\n").find((l) => l.startsWith("Page... "));
    return line ? line.slice("Page... ".length) : null;
  }, "page's address", 20000);
  return { child, url, data };
}

function cartridge(size, title, seed) {
  // A ROM of random bytes with a header a real cartridge has: the logo and
  // both checksums right (MBC1+RAM+BATTERY, 8 KiB of RAM).
  const rom = Buffer.alloc(size);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < size; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    rom[i] = x >>> 24;
  }
  rom.set([0x00, 0xc3, 0x50, 0x01], 0x100);
  LOGO.copy(rom, 0x104);
  rom.fill(0, 0x134, 0x144);
  rom.write(title, 0x134, "latin1");
  rom.set([0, 0, 0, 0x03, Math.log2(size / 32768), 0x02, 0x01, 0x33, 0x00], 0x144);
  let sum = 0;
  for (let i = 0x134; i < 0x14d; ++i) sum = (sum - rom[i] - 1) & 0xff;
  rom[0x14d] = sum;
  let total = 0;
  for (let i = 0; i < size; ++i) if (i !== 0x14e && i !== 0x14f) total = (total + rom[i]) & 0xffff;
  rom[0x14e] = total >> 8;
  rom[0x14f] = total & 0xff;
  return rom;
}

function writeFile(name, bytes) {
  const where = path.join(folder, name);
  fs.writeFileSync(where, bytes);
  return where;
}

// The logo as the console draws it, by the rule of the cartridge facts,
// written here again so that the page's drawing is checked against it:
// rows of 48 pixels, true for dark.
function logoPicture(bytes) {
  const rows = Array.from({ length: 8 }, () => Array(48).fill(false));
  for (let half = 0; half < 2; ++half) {
    for (let pair = 0; pair < 12; ++pair) {
      for (let byte = 0; byte < 2; ++byte) {
        const value = bytes[half * 24 + pair * 2 + byte];
        for (let nibble = 0; nibble < 2; ++nibble) {
          const bits = nibble === 0 ? value >> 4 : value & 15;
          for (let i = 0; i < 4; ++i) {
            rows[half * 4 + byte * 2 + nibble][pair * 4 + i] = (bits & (8 >> i)) !== 0;
          }
        }
      }
    }
  }
  return rows;
}

// Returns the canvas's pixels as rows of 48, true where darker than half.
async function canvasPicture(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("logo");
    const scale = canvas.width / 48;
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const lit = getComputedStyle(document.documentElement).getPropertyValue("--lit").trim();
    const dark = lit === "#1d1d1b";
    const rows = [];
    for (let y = 0; y < 8; ++y) {
      const row = [];
      for (let x = 0; x < 48; ++x) {
        const at = (((y * scale + scale / 2) | 0) * canvas.width + ((x * scale + scale / 2) | 0)) * 4;
        const light = (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3;
        row.push(dark ? light < 128 : light >= 128);
      }
      rows.push(row);
    }
    return rows;
  });
}

// The accessibility audit (axe-core, pinned in package-lock.json), run in
// every state a case reaches, in the light and in the dark.
const audit = { source: null, states: 0 };

async function audited(page, state) {
  if (audit.source === null) {
    audit.source = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  }
  // Evaluated by the browser's tools, which the page's Content-Security-Policy
  // (no inline script) does not stop, and which the page stays under.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(audit.source);
  const found = [];
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ["violations"] });
      return result.violations.map((v) => v.id + " (" + v.impact + ") on " +
                                   v.nodes.map((n) => n.target.join(" ")).join(", "));
    });
    found.push(...violations.map((v) => scheme + ": " + v));
  }
  await page.emulateMedia({ colorScheme: null });
  audit.states += 1;
  // The page words its own controls: no option of the command line shows.
  const options = await page.evaluate(() =>
    document.body.innerText.match(/(^|\s)--[a-z][a-z-]*|config\.ini|menu port|driver [a-z]/gm));
  check(options === null, "the page shows the command line's words in " + state + ": " + options);
  check(found.length === 0, "the audit of " + state + " found: " + found.join("; "));
}

async function shot(page, state) {
  fs.mkdirSync(options.shots, { recursive: true });
  await page.screenshot({ path: path.join(options.shots, options.name + "-" + state + ".png"),
                          fullPage: true });
  await audited(page, state);
}

async function text(page, selector) {
  return (await page.locator(selector).innerText()).trim();
}

async function waitIdle(page) {
  await page.waitForFunction(() => !document.getElementById("stop").disabled, null, { timeout: 10000 })
    .catch(() => null);
  await page.waitForFunction(() => document.getElementById("stop").disabled, null, { timeout: WAIT });
}

// ---- The cases -----------------------------------------------------------

const cases = {};

// Reads the header, backs up: the progress advances, the verdict says Good
// dump, the logo is drawn from the ROM's own bytes, the files are there.
cases.backup = async (browser) => {
  const rom = cartridge(65536, "BROWSER DEMO", 3);
  const save = Buffer.alloc(8192, 0x5a);
  const reader = await startReader("--rom", writeFile("cart.gb", rom), "--save",
                                   writeFile("cart.sav", save), "--baud", "57600");
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await shot(page, "start");
  await page.click("#read-header");
  await page.waitForFunction(() => document.getElementById("fact-title").textContent !== "",
                             null, { timeout: WAIT });
  expect(await text(page, "#fact-title"), "BROWSER DEMO", "the title");
  expect(await text(page, "#fact-type"), "MBC1+RAM+BATTERY", "the type");
  expect(await text(page, "#fact-rom"), "64KByte (4 banks)", "the ROM's size");
  expect(await text(page, "#fact-ram"), "8 KBytes", "the save's size");
  await shot(page, "header");
  await waitIdle(page);
  await page.click("#back-up");
  // The progress advances: seen part way, then whole.
  await page.waitForFunction(() => {
    const bar = document.getElementById("progress");
    return !bar.hidden && bar.value > 5 && bar.value < 95;
  }, null, { timeout: WAIT });
  const words = await text(page, "#progress-words");
  check(/^ROM, read 1: [0-9.]+ KiB of 64 KiB/.test(words), "the progress' words: " + words);
  // The whole backup's bar beside the read's: the first of two ROM reads and
  // two save reads is at most 64 / (2 x 64 + 2 x 8) of it.
  const bars = await page.evaluate(() => [document.getElementById("progress").value,
                                          document.getElementById("progress-all").value,
                                          document.getElementById("progress-all-words").textContent]);
  check(bars[1] > 0 && bars[1] <= Math.ceil((bars[0] * 64) / 144) &&
        /^The whole backup: \d+ %, about \d+ s left$/.test(bars[2]), "the whole backup's bar: " + bars);
  await shot(page, "progress");
  await page.waitForSelector("#backup-result .part", { timeout: WAIT });
  const verdict = await text(page, "#backup-result .part[data-part=ROM] .verdict");
  expect(verdict, "Good dump", "the ROM's verdict");
  expect(await page.locator("#backup-result .part[data-part=ROM] .verdict.good").count(), 1,
         "the good verdict's colour");
  expect(await canvasPicture(page), logoPicture(LOGO), "the logo drawn on the canvas");
  expect(await text(page, "#logo-words"), "Boot logo: OK, the one the console checks",
         "what is said of the logo");
  expect(await text(page, "#fact-colour"), "no", "the colour flag");
  expect(await page.locator("#backup-result li.note").count(), 0, "notes after a clean backup");
  const kept = path.join(gui.data, "backups");
  expect(fs.readdirSync(kept).sort(), ["BROWSER DEMO.gb", "BROWSER DEMO.sav", "BROWSER DEMO.txt"],
         "the files");
  check(fs.readFileSync(path.join(kept, "BROWSER DEMO.gb")).equals(rom), "the ROM's bytes");
  await shot(page, "done");
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.screenshot({ path: path.join(options.shots, "page.png") });
};

// A worn connector: the ROM's first read differs in bank 2, and the map
// marks that bank and no other.
cases.worn = async (browser) => {
  const rom = cartridge(65536, "WORN ONE", 4);
  const reader = await startReader("--rom", writeFile("cart.gb", rom), "--save",
                                   writeFile("cart.sav", Buffer.alloc(8192)),
                                   "--flaky-rom", "0x8123@1");
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await page.click("#back-up");
  await page.waitForSelector("#backup-result .banks", { timeout: WAIT });
  const cells = await page.locator("#backup-result .part").first().locator(".banks li")
    .evaluateAll((items) => items.map((li) => [li.textContent, li.classList.contains("differs"),
                                                li.getAttribute("aria-label")]));
  expect(cells.map((c) => c[1]), [false, false, true, false], "the banks marked");
  expect(cells[2][2], "bank 2: 1 byte differs, at 0x08123", "the differing bank's words");
  const reads = await text(page, "#backup-result .part[data-part=ROM] .reads");
  check(reads.includes("0x08123 (bank 2, 0x4123)"), "the reads' words: " + reads);
  await shot(page, "map");
};

// A folder verified: the table, its sorting and its filter, the summary;
// the rename's dry run is shown before anything moves.
cases.verify = async (browser) => {
  const reader = await startReader();
  const collection = path.join(folder, "collection");
  fs.mkdirSync(collection);
  const good = cartridge(32768, "GOOD", 5);
  const bad = Buffer.from(cartridge(32768, "BAD", 6));
  bad[0x14d] ^= 0xff;
  fs.writeFileSync(path.join(collection, "a good.gb"), good);
  fs.writeFileSync(path.join(collection, "b bad.gb"), bad);
  fs.writeFileSync(path.join(collection, "c.sav"), Buffer.alloc(8192, 1));
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await page.fill("#verify-folder", collection);
  await page.click("#verify-run");
  await page.waitForSelector("#verify-table tbody tr", { timeout: WAIT });
  expect(await text(page, "#verify-summary"),
         "3 files: 1 good, 0 doubtful, 1 bad, 0 unreadable, 1 not checked as ROMs", "the summary");
  const column = (n) => page.locator("#verify-table tbody tr td:nth-child(" + n + ")").allInnerTexts();
  const names = (texts) => texts.map((f) => path.basename(f));
  expect(names(await column(1)), ["a good.gb", "b bad.gb", "c.sav"], "the files in order");
  const verdicts = await column(2);
  expect(verdicts[0], "Good dump", "the good one's verdict");
  check(verdicts[1].startsWith("Bad dump: header checksum differs"), "the bad one's: " + verdicts[1]);
  await page.click("#verify-table th:nth-child(1) button");
  expect(names(await column(1)), ["c.sav", "b bad.gb", "a good.gb"], "the files sorted back");
  await page.selectOption("#verify-filter", "bad");
  expect(names(await column(1)), ["b bad.gb"], "the bad ones");
  await shot(page, "table");
  await page.selectOption("#verify-filter", "");
  await page.click("#rename-try");
  await page.waitForSelector("#rename-plan:not([hidden])", { timeout: WAIT });
  expect(await text(page, "#rename-lines"),
         "Nothing to rename: no good dump has another name in the DATs", "the dry run");
  expect(fs.readdirSync(collection).sort(), ["a good.gb", "b bad.gb", "c.sav"], "the files");
};

// Starts a restore of a file of 0x22 bytes into a cartridge's save of 0x11
// bytes; returns {page, cart, mine} once the question is open.
async function restoreAsked(browser, ...readerArgs) {
  const cart = writeFile("cart.sav", Buffer.alloc(8192, 0x11));
  const reader = await startReader("--save", cart, ...readerArgs);
  const mine = writeFile("mine.sav", Buffer.alloc(8192, 0x22));
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await page.fill("#restore-file", mine);
  await page.click("#restore-run");
  await page.waitForSelector("#confirm[open]", { timeout: WAIT });
  return { page, cart, mine };
}

// A restore: the question names the title and the file and says the save
// is backed up first; the answer writes, the read-back verifies.
cases.restore = async (browser) => {
  const { page, cart, mine } = await restoreAsked(browser);
  const asked = await text(page, "#confirm");
  check(asked.includes("Write " + mine + " into the save of TOLLENBRIX DEMO?"), "the question: " + asked);
  check(asked.includes("backed up first"), "the question says no backup: " + asked);
  expect(fs.readFileSync(cart)[0], 0x11, "the save before the answer");
  await shot(page, "question");
  await page.click("#confirm-yes");
  await page.waitForSelector("#restore-result .verdict", { timeout: WAIT });
  expect(await text(page, "#restore-result .verdict"),
         "Verified: the save read back is the one written", "the read-back");
  const backup = await text(page, "#restore-result p:first-child");
  check(/^Backup: .*TOLLENBRIX DEMO\.\d{8}-\d{6}\.sav$/.test(backup), "the backup: " + backup);
  expect(fs.readFileSync(cart), fs.readFileSync(mine), "the cartridge's save");
  await shot(page, "restored");
};

// One backup with the keyboard only: Tab to the button, Enter; every
// control on the way is labelled.
cases.keyboard = async (browser) => {
  const reader = await startReader();
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  const unlabelled = await page.evaluate(() =>
    [...document.querySelectorAll("input, select, button")]
      .filter((c) => !c.closest("dialog") && !c.labels?.length && !c.getAttribute("aria-label") &&
                     !c.textContent.trim())
      .map((c) => c.id || c.outerHTML));
  expect(unlabelled, [], "controls without a label");
  let tabs = 0;
  for (; tabs < 60; ++tabs) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement.id) === "back-up") break;
  }
  check(tabs < 60, "the Back up button is not reached by Tab");
  await shot(page, "focus");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#backup-result .part[data-part=ROM] .verdict", { timeout: WAIT });
  expect(await text(page, "#backup-result .part[data-part=ROM] .verdict"), "Good dump", "the verdict");
};

// A page closed in the middle of a backup stops nothing; one opened again
// shows the backup running, then its end.
cases.reopen = async (browser) => {
  const reader = await startReader("--baud", "57600");
  const gui = await startPage(reader);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const first = await context.newPage();
  await first.goto(gui.url);
  await first.waitForSelector("#port-list option, #port-lines li", { state: "attached" });
  await first.click("#back-up");
  await first.waitForFunction(() => document.getElementById("progress").value > 0, null,
                              { timeout: WAIT });
  await first.close();
  const again = await context.newPage();
  await again.goto(gui.url.replace(/#key=.*/, ""));
  await again.waitForFunction(() => document.getElementById("job-name").textContent === "Backing up…",
                              null, { timeout: WAIT });
  check(!(await again.locator("#stop").isDisabled()), "Stop is not offered for the running backup");
  await shot(again, "running");
  await again.waitForSelector("#backup-result .part[data-part=ROM] .verdict", { timeout: WAIT });
  expect(await text(again, "#backup-result .part[data-part=ROM] .verdict"), "Good dump", "the verdict");
  await context.close();
};

// The page at 400 px wide, in the dark: nothing runs off to the side.
cases.narrow = async (browser) => {
  const reader = await startReader();
  const gui = await startPage(reader);
  const context = await browser.newContext({ viewport: { width: 400, height: 800 },
                                             colorScheme: "dark" });
  const page = await context.newPage();
  await page.goto(gui.url);
  await page.waitForSelector("#dat-list li");
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= 400, "the page is " + wide + " px wide at 400");
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background, "rgb(22, 22, 20)", "the dark background");
  await shot(page, "dark");
  await context.close();
};

// The album of a camera's save: the photos in the album's order, then the
// deleted one, each drawn at a whole multiple of its size and marked in
// words, each one's PNG to download. Showing it, twice, writes nothing;
// the PNG files are written by their own button, and a second write
// without the replace box is refused while the album stays. The save is
// the one whose contact sheet the README shows, made by the scenarios' code.
cases.album = async (browser) => {
  const made = spawnSync("python3", ["-c", "import sys; sys.path.insert(0, sys.argv[1]); " +
                                     "import photos; sys.stdout.buffer.write(photos.readme_save())",
                                     path.join(path.dirname(new URL(import.meta.url).pathname),
                                               "..", "e2e")]);
  check(made.status === 0 && made.stdout.length === 131072,
        "the camera's save was not made: " + made.stderr);
  const save = writeFile("camera.sav", made.stdout);
  const reader = await startReader();
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  const pictures = () => fs.readdirSync(folder).filter((n) => n.endsWith(".png")).sort();
  const want = [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ deleted: false, words: "Photo " + n + ", slot " + n,
                                                     width: 256, height: 224, shown: 256,
                                                     name: "camera-0" + n + ".png" }));
  want.push({ deleted: true, words: "Deleted from the album, still in slot 12", width: 256,
              height: 224, shown: 256, name: "camera-deleted-12.png" });
  const album = async () => {
    await page.waitForFunction(() => [...document.querySelectorAll("#photos-result .album img")]
      .every((i) => i.complete && i.naturalWidth > 0), null, { timeout: WAIT });
    return page.evaluate(() => [...document.querySelectorAll("#photos-result .album li")]
      .map((li) => ({ deleted: li.classList.contains("deleted"),
                      words: li.querySelector("figcaption").firstChild.textContent,
                      width: li.querySelector("img").naturalWidth,
                      height: li.querySelector("img").naturalHeight,
                      shown: li.querySelector("img").getBoundingClientRect().width - 4,
                      name: li.querySelector("a").getAttribute("download") })));
  };
  // Shows the album again, and waits for the new one.
  const show = async () => {
    await page.evaluate(() => document.querySelector("#photos-result .album")?.setAttribute("data-old", ""));
    await page.click("#photos-run");
    await page.waitForFunction(() => {
      const grid = document.querySelector("#photos-result .album");
      return grid && grid.dataset.old === undefined &&
             document.getElementById("job-name").textContent === "The camera's photos: shown";
    }, null, { timeout: WAIT });
  };
  await page.fill("#photos-file", save);
  for (let time = 1; time <= 2; ++time) {
    await show();
    expect(await album(), want, "the album shown, time " + time);
    expect(pictures(), [], "the pictures written by showing the album, time " + time);
  }
  expect(await text(page, "#photos-result > p:first-of-type"),
         "8 photos in the album, 1 deleted but still in their slots; drawn at 2 times their size",
         "the album's words");
  expect(await page.getAttribute("#photos-result > p:last-of-type a", "download"),
         "camera-album.png", "the contact sheet's link");
  await shot(page, "album");
  await page.click("#photos-write");
  await page.waitForSelector("#photos-result p.where", { timeout: WAIT });
  const names = ["camera-01.png", "camera-02.png", "camera-03.png", "camera-04.png",
                 "camera-05.png", "camera-06.png", "camera-07.png", "camera-08.png",
                 "camera-album.png", "camera-deleted-12.png"];
  expect(pictures(), names, "the pictures written beside the save");
  const written = fs.readFileSync(path.join(folder, "camera-03.png"));
  const served = await page.evaluate(async () => {
    const link = [...document.querySelectorAll("#photos-result a")].find((a) => a.download === "camera-03.png");
    return [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())];
  });
  check(Buffer.from(served).equals(written), "the download differs from the file written");
  await page.click("#photos-write");
  await page.waitForSelector("#photos-result .said li", { timeout: WAIT });
  const said = await text(page, "#photos-result .said");
  check(said.endsWith('camera-01.png exists: tick "Replace pictures of the same names" to replace it'),
        "what a second write says: " + said);
  expect(await album(), want, "the album after the refusal");
  await shot(page, "refused");
  // At 400 px the photos are drawn at the largest whole multiple that fits.
  await page.setViewportSize({ width: 400, height: 800 });
  await show();
  const narrow = await album();
  expect(narrow.map((p) => p.shown), want.map(() => 256), "the photos' width at 400 px");
  await shot(page, "narrow");
};

// Returns the panels whose content runs past their edge, with how far.
async function overflowing(page) {
  return page.evaluate(() => [...document.querySelectorAll(".panel")]
    .filter((p) => p.scrollWidth > p.clientWidth + 1)
    .map((p) => p.id + ": " + p.scrollWidth + " px in " + p.clientWidth));
}

// A backup stopped part way: Stopped, the ROM's read cut, the save not
// read, and nothing that blames the cartridge; the figures of the read go.
cases.stopped = async (browser) => {
  const reader = await startReader("--baud", "57600");
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await page.click("#back-up");
  await page.waitForFunction(() => document.getElementById("progress").value > 5, null,
                             { timeout: WAIT });
  await page.click("#stop");
  await page.waitForSelector("#backup-result .part[data-part=Save]", { timeout: WAIT });
  expect(await text(page, "#job-name"), "Backing up: stopped", "the job's end");
  expect(await text(page, "#backup-result .ending"), "Stopped", "the backup's headline");
  expect(await text(page, "#backup-result .next"),
         "Nothing more was read. Back up again to read the whole cartridge.", "the next step");
  const rom = await text(page, "#backup-result .part[data-part=ROM] .verdict");
  check(/^Cut after \d+ bytes of 64 KiB$/.test(rom), "the ROM's words: " + rom);
  expect(await text(page, "#backup-result .part[data-part=Save] .verdict"), "Not read", "the save's");
  const shown = await text(page, "#panels");
  check(!shown.includes("No two reads agree") && !shown.includes("with a fault") &&
        !/Kept: *$/m.test(shown), "words of a bad cartridge after a Stop:\n" + shown);
  expect(await text(page, "#progress-words"), "", "the progress' words after the end");
  await shot(page, "stopped");
  // Backed up again at once: the rest of the stopped read is waited out,
  // and said, before the reader is asked anything; then the backup is good.
  await page.click("#back-up");
  await page.waitForFunction(() => /^the reader is still sending the stopped read: \d+ s( so far)?$/
    .test(document.getElementById("progress-words").textContent), null, { timeout: WAIT });
  await shot(page, "waiting");
  await page.waitForSelector("#backup-result .part[data-part=ROM] .verdict.good", { timeout: WAIT });
  check(!/reseat/i.test(await text(page, "#panels")), "the page blames the cartridge");
};

// The reader goes away in the ROM's read: The reader was lost, and what to
// do; the next header read fails, and the cartridge is no longer shown.
cases.lost = async (browser) => {
  const reader = await startReader("--hangup-after", "20000");
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  await page.click("#back-up");
  await page.waitForSelector("#backup-result .ending", { timeout: WAIT });
  expect(await text(page, "#job-name"), "Backing up: the reader was lost", "the job's end");
  expect(await text(page, "#backup-result .ending"), "The reader was lost", "the headline");
  check((await text(page, "#backup-result .next")).endsWith("plug it back in, then Back up again."),
        "the next step: " + (await text(page, "#backup-result .next")));
  const rom = await text(page, "#backup-result .part[data-part=ROM] .verdict");
  check(/^Cut after \d+ bytes of 64 KiB$/.test(rom), "the ROM's words: " + rom);
  await shot(page, "lost");
  expect(await page.isVisible("#cartridge-facts"), true, "the cartridge the backup read");
  // A port that is surely no other's: the lost reader's name may be taken
  // by another program's pseudo-terminal by now.
  await page.fill("#port", path.join(folder, "no-reader"));
  await page.click("#read-header");
  await page.waitForFunction(() => document.getElementById("job-name").textContent ===
                             "Reading the header: failed", null, { timeout: WAIT });
  expect([await page.isVisible("#cartridge-facts"), await page.isVisible("#logo-figure")],
         [false, false], "the cartridge and its logo after a failed read");
  await shot(page, "header-failed");
};

// Enter in the restore's question is Cancel: nothing is written, and the
// page says so rather than a fault.
cases.enter = async (browser) => {
  const { page, cart } = await restoreAsked(browser);
  expect(await page.evaluate(() => document.activeElement.id), "confirm-no", "the focus in the question");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#restore-result .verdict", { timeout: WAIT });
  expect(await text(page, "#job-name"), "Restoring: nothing written", "the job's end");
  expect(await text(page, "#restore-result .verdict"), "Nothing written", "the restore's words");
  expect(fs.readFileSync(cart), Buffer.alloc(8192, 0x11), "the cartridge's save");
  await shot(page, "cancelled");
};

// A reader lost as the write begins: the first bytes may have reached the
// cartridge, so the page never says the save is as it was.
cases.cut = async (browser) => {
  const { page } = await restoreAsked(browser, "--hangup-on-write");
  await page.click("#confirm-yes");
  await page.waitForSelector("#restore-result .verdict", { timeout: WAIT });
  expect(await text(page, "#restore-result .verdict"), "The write stopped part-way", "the restore's words");
  check((await text(page, "#restore-result .next")).startsWith("Restore the backup named below"),
        "the next step: " + (await text(page, "#restore-result .next")));
  check(!(await text(page, "#job-name")).includes("nothing written"), "the job's end: " +
        (await text(page, "#job-name")));
  await shot(page, "cut");
};

// A backup folder typed that is not there is made by a button; the files'
// long paths wrap, and no panel's content runs past its edge at 1280 or
// 400 px; at 400 the verify table is a list of cards.
cases.widths = async (browser) => {
  const reader = await startReader();
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  const deep = path.join(folder, "a-folder-whose-name-is-long-enough-to-run-past-any-panel",
                         "backups-of-the-cartridges-of-the-collection-kept-here");
  await page.fill("#backup-folder", deep);
  await page.click("#back-up");
  await page.waitForSelector("#backup-result button", { timeout: WAIT });
  expect(await text(page, "#backup-result button"), "Make this folder", "the offer");
  await shot(page, "missing");
  await page.click("#backup-result button");
  await page.waitForSelector("#backup-result .row p", { timeout: WAIT });
  check((await text(page, "#backup-result .row p")).startsWith("Made " + deep), "what the button did");
  check(fs.statSync(deep).isDirectory(), "the folder was not made");
  await page.click("#back-up");
  await page.waitForSelector("#backup-result .part[data-part=ROM] .verdict", { timeout: WAIT });
  expect(fs.readdirSync(deep).sort(), ["TOLLENBRIX DEMO.gb", "TOLLENBRIX DEMO.sav", "TOLLENBRIX DEMO.txt"],
         "the files in the folder made");
  await page.fill("#verify-folder", deep);
  await page.click("#verify-run");
  await page.waitForSelector("#verify-table tbody tr", { timeout: WAIT });
  for (const width of [1280, 400]) {
    await page.setViewportSize({ width, height: 800 });
    expect(await overflowing(page), [], "the panels that overflow at " + width + " px");
    await shot(page, "paths-" + width);
  }
  // A card: the file's name across it, its verdict under the name, no digests.
  const cards = await page.evaluate(() => [...document.querySelectorAll("#verify-table tbody tr")]
    .map((tr) => {
      const file = tr.querySelector("td.file").getBoundingClientRect();
      const verdict = tr.cells[1].getBoundingClientRect();
      return [tr.getBoundingClientRect().width, file.width, verdict.top >= file.bottom,
              getComputedStyle(tr.querySelector("td.hash")).display];
    }));
  for (const [card, file, under, hash] of cards) {
    check(file > 250 && file <= card && under && hash === "none", "a card at 400 px: " + [card, file, under, hash]);
  }
};

// A DAT kept is removed only after a question; a DAT that fails is named
// by the user's own file, and an entry is one entry.
cases.dats = async (browser) => {
  const reader = await startReader();
  const gui = await startPage(reader);
  const page = await newPage(browser, gui.url);
  const good = writeFile("Mine (one game).dat", '<?xml version="1.0"?>\n<datafile><header><name>Mine</name>' +
    "<version>1</version></header>" +
    '<game name="One"><rom name="One.gb" size="32768" crc="01234567" sha1="' + "0".repeat(40) +
    '"/></game></datafile>\n');
  const broken = writeFile("broken.dat", "<datafile><game name=\"x\">\n");
  await page.setInputFiles("#dat-file", broken);
  await page.waitForSelector("#dats-result .said li", { timeout: WAIT });
  const said = await text(page, "#dats-result");
  check(said.includes("broken.dat") && !said.includes("uploads"), "the failed upload's words: " + said);
  await shot(page, "upload-failed");
  await page.setInputFiles("#dat-file", good);
  await page.waitForFunction(() => document.getElementById("dat-list").textContent.includes("Mine"),
                             null, { timeout: WAIT });
  expect(await text(page, "#dat-list li span"), "Mine (1): 1 entry", "the DAT kept");
  const removal = await page.evaluate(() => {
    const b = document.querySelector("#dat-list button");
    return [b.textContent, b.className];
  });
  expect(removal, ["Remove…", "removal"], "the Remove button");
  await page.click("#dat-list button");
  expect(await page.evaluate(() => document.activeElement.textContent), "Keep it", "the focus in the question");
  await shot(page, "remove-asked");
  await page.click("text=Keep it");
  await page.waitForSelector("#dat-list button.removal");
  check(fs.readdirSync(path.join(gui.data, "dats")).length === 1, "the DAT went on Keep it");
  await page.click("#dat-list button");
  await page.click("text=Remove it");
  await page.waitForFunction(() => document.getElementById("dat-list").textContent.startsWith("No DATs kept"),
                             null, { timeout: WAIT });
  expect(fs.readdirSync(path.join(gui.data, "dats")), [], "the DATs kept after Remove it");
};

// Eight tabs of one browser, more than the connections it opens to a host:
// the key is traded once, the tabs after the first open the page without
// one, and every tab is told each job's end, also once the tab that held
// the events' stream is closed. Another browser cannot trade the key again.
cases.tabs = async (browser) => {
  const reader = await startReader();
  const gui = await startPage(reader);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const tabs = [];
  const errors = [];
  for (let i = 0; i < 8; ++i) {
    const tab = await context.newPage();
    tab.on("pageerror", (e) => errors.push(String(e)));
    await tab.goto(i === 0 ? gui.url : gui.url.replace(/#key=.*/, ""));
    await tab.waitForSelector("#dat-list li", { timeout: WAIT });
    check(!tab.url().includes("key="), "the key stays in tab " + i + ": " + tab.url());
    tabs.push(tab);
  }
  const everyTab = async (words) => {
    for (const [i, tab] of tabs.entries()) {
      await tab.waitForFunction((w) => document.getElementById("job-name").textContent === w, words,
                                { timeout: WAIT })
        .catch(async () => {
          throw new Failure("tab " + i + " says " + JSON.stringify(await text(tab, "#job-name")) +
                            ", not " + JSON.stringify(words));
        });
    }
  };
  await tabs[7].click("#read-header");
  await everyTab("Reading the header: done");
  expect(await text(tabs[3], "#fact-title"), "TOLLENBRIX DEMO", "the title in another tab");
  await shot(tabs[5], "sixth");
  await tabs.shift().close();
  const collection = path.join(folder, "collection");
  fs.mkdirSync(collection);
  fs.writeFileSync(path.join(collection, "good.gb"), cartridge(32768, "TABS", 7));
  await tabs[6].fill("#verify-folder", collection);
  await tabs[6].click("#verify-run");
  await everyTab("Verifying: done");
  expect(errors, [], "the tabs' script errors");
  const other = await browser.newContext();
  const late = await other.newPage();
  await late.goto(gui.url);
  await late.waitForSelector("#said li", { timeout: WAIT });
  check((await text(late, "#said")).includes("This key was used already"),
        "another browser's page says: " + (await text(late, "#said")));
  await other.close();
  await context.close();
};

async function newPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  newPage.errors = errors;
  await page.goto(url);
  check(!page.url().includes("key="), "the key stays in the address: " + page.url());
  await page.waitForSelector("#dat-list li");
  return page;
}

async function main() {
  const run = cases[options.name];
  if (!run) {
    console.log("no case " + options.name + "; the cases: " + Object.keys(cases).join(" "));
    process.exit(2);
  }
  let playwright;
  try {
    playwright = createRequire(import.meta.url)("playwright-core");
  } catch (e) {
    skip("playwright-core is not installed (scripts/install-deps runs npm ci in tests/browser)");
  }
  try {
    createRequire(import.meta.url).resolve("axe-core/axe.min.js");
  } catch (e) {
    skip("axe-core is not installed (scripts/install-deps runs npm ci in tests/browser)");
  }
  const chromium = findChromium();
  if (!chromium) skip("no chromium on PATH (Debian: chromium)");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  fs.mkdirSync(options.work, { recursive: true });
  folder = fs.mkdtempSync(path.join(options.work, options.name + "-"));
  let browser;
  try {
    browser = await playwright.chromium.launch({ executablePath: chromium, args, headless: true });
  } catch (e) {
    skip("chromium cannot run here: " + String(e.message).split("\n")[0]);
  }
  let passed = false;
  try {
    await run(browser);
    check(!newPage.errors || newPage.errors.length === 0,
          "the page's script failed: " + (newPage.errors || []).join("; "));
    passed = true;
  } catch (e) {
    console.log("FAILED " + options.name + ": " + (e instanceof Failure ? e.message : e.stack));
  } finally {
    await browser.close();
    ending();
  }
  if (passed) {
    fs.rmSync(folder, { recursive: true, force: true });
    console.log("passed " + options.name);
  } else {
    console.log("case folder kept: " + folder);
  }
  process.exit(passed ? 0 : 1);
}

main();
