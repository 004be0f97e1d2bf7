// The real program's window (WebKitGTK) under the display, driven through
// WebKitWebDriver: only the WebDriver test build lets the driver in.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { BIN, Game, Standin, tempDir, shotPath, DEMO_SEED, bigLogs } from "./harness.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The program started by the driver, through a wrapper that notes its pid so
// that the test can end exactly that process.
function wrapper(program) {
  const dir = tempDir("wrap");
  const pidFile = path.join(dir, "pid");
  const script = path.join(dir, "program");
  fs.writeFileSync(script, `#!/bin/sh\necho $$ > '${pidFile}'\nexec '${program}' "$@"\n`, { mode: 0o755 });
  return { script, pidFile };
}

class WebDriver {
  static async start(env) {
    const d = new WebDriver();
    d.port = await freePort();
    d.proc = spawn("/usr/bin/WebKitWebDriver", [`--port=${d.port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
    d.base = `http://127.0.0.1:${d.port}`;
    for (let i = 0; i < 200; i++) {
      try {
        const r = await fetch(d.base + "/status");
        if (r.ok) return d;
      } catch { /* not yet */ }
      await sleep(50);
    }
    throw new Error("WebKitWebDriver did not start");
  }
  async cmd(method, p, body, signal) {
    const r = await fetch(this.base + p, { method, headers: { "content-type": "application/json" }, signal,
      body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  }
  async newSession(binary, signal) {
    return this.cmd("POST", "/session", { capabilities: { alwaysMatch: {
      "webkitgtk:browserOptions": { binary, args: [] } } } }, signal);
  }
  stop() { if (this.proc.exitCode === null) this.proc.kill("SIGTERM"); }
}

class Browser {
  constructor(wd, id) { this.wd = wd; this.id = id; }
  s(p) { return `/session/${this.id}${p}`; }
  async find(css) {
    const r = await this.wd.cmd("POST", this.s("/element"), { using: "css selector", value: css });
    return r.value && r.value[ELEMENT];
  }
  async findAll(css) {
    const r = await this.wd.cmd("POST", this.s("/elements"), { using: "css selector", value: css });
    return (r.value || []).map((e) => e[ELEMENT]);
  }
  async displayed(el) { return (await this.wd.cmd("GET", this.s(`/element/${el}/displayed`))).value === true; }
  async selected(el) { return (await this.wd.cmd("GET", this.s(`/element/${el}/selected`))).value === true; }
  // The text content: WebKit's rendered-text answer leaves out text clipped with an ellipsis.
  async text(el) { return (await this.wd.cmd("GET", this.s(`/element/${el}/property/textContent`))).value; }
  async click(el) { return this.wd.cmd("POST", this.s(`/element/${el}/click`), {}); }
  async type(el, text) { return this.wd.cmd("POST", this.s(`/element/${el}/value`), { text }); }
  // The driver's snapshot waits for the window's next paint, and a page at
  // rest paints nothing: a pixel that changes each frame for a moment brings one.
  async shot() {
    await this.exec(`const e = document.createElement("div");
      e.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:.01;pointer-events:none";
      document.body.appendChild(e);
      let n = 0;
      const f = () => { e.style.background = n++ % 2 ? "#000" : "#fff"; if (n < 60) requestAnimationFrame(f); else e.remove(); };
      requestAnimationFrame(f);`);
    return Buffer.from((await this.wd.cmd("GET", this.s("/screenshot"))).value, "base64");
  }
  // Runs a script in the page; the async form passes a callback as the last argument.
  async exec(script, args = []) {
    const r = await this.wd.cmd("POST", this.s("/execute/sync"), { script, args });
    if (r.value && r.value.error) throw new Error(JSON.stringify(r.value));
    return r.value;
  }
  async execAsync(script, args = []) {
    const r = await this.wd.cmd("POST", this.s("/execute/async"), { script, args });
    if (r.value && r.value.error) throw new Error(JSON.stringify(r.value));
    return r.value;
  }
  // Waits (real time, at most 30 s) for an element's text.
  async textOf(css, want) {
    let got;
    for (let i = 0; i < 300; i++) {
      const el = await this.find(css);
      got = el && (await this.text(el));
      if (got === want) return;
      await sleep(100);
    }
    assert.equal(got, want, css);
  }
  // Waits (real time, at most 30 s) for a shown element.
  async shown(css) {
    for (let i = 0; i < 300; i++) {
      const el = await this.find(css);
      if (el && (await this.displayed(el))) return el;
      await sleep(100);
    }
    assert.fail(`${css} did not show`);
  }
}

const cleanups = [];
after(() => { for (const f of cleanups.reverse()) f(); });

function programEnv(standin, game, config = {}) {
  const data = tempDir("data");
  const runtime = tempDir("runtime");
  fs.chmodSync(runtime, 0o700);
  fs.writeFileSync(path.join(data, "config.json"),
    JSON.stringify({ server: standin.origin, wow: game.root, uploaded: { "WoWCombatLog-010101_000000.txt": "1:1" }, ...config }));
  return { ...process.env, VALDRAKE_DATA_DIR: data, XDG_RUNTIME_DIR: runtime, HOME: tempDir("home"), TZ: "UTC",
    LANG: "hu_HU.UTF-8", LC_ALL: "", LC_MESSAGES: "", CURL_CA_BUNDLE: standin.ca, SSL_CERT_FILE: standin.ca };
}

function killNoted(pidFile) {
  try {
    const pid = Number(fs.readFileSync(pidFile, "utf8"));
    if (pid > 0) process.kill(pid, "SIGKILL");
  } catch { /* already gone */ }
}

test("WebKitGTK: the login view, a demo login, the log rows, a tick and the settings dialog", { skip: !process.env.DISPLAY && "no display" }, async () => {
  const standin = await Standin.start();
  cleanups.push(() => standin.stop());
  const game = new Game([{ ageMin: 30, place: "Molten Core", kills: 2 }, { ageMin: 90, place: "Zul'Gurub" },
    { ageMin: 150, session: { code: "mc7k2q4d", place: "Blackwing Lair", shared: true } }]);
  const wd = await WebDriver.start(programEnv(standin, game));
  cleanups.push(() => wd.stop());
  const w = wrapper(path.join(BIN, "valdrake-uploader-webdriver"));
  cleanups.push(() => killNoted(w.pidFile));

  const session = await wd.newSession(w.script);
  assert.ok(session.value && session.value.sessionId, JSON.stringify(session));
  const b = new Browser(wd, session.value.sessionId);
  try {
    await b.shown("#loginv");
    await b.textOf("#loginv h1", "Belépés");
    await b.type(await b.find("#lu"), "Demo");
    await b.type(await b.find("#lp"), "demo");
    await b.click(await b.find("#lbtn"));
    await b.shown("#appv");
    await b.textOf("#uname", "Demo");
    await b.shown("#list .row:nth-child(3)");
    await b.textOf("#list .row:nth-child(1) .pl", "Molten Core");
    const boxes = await b.findAll("#list .row input");
    assert.equal(boxes.length, 3);
    assert.equal(await b.selected(boxes[0]), true, "new logs are ticked");
    await b.click(boxes[0]);
    assert.equal(await b.selected(boxes[0]), false);
    await b.textOf("#up", "Feltöltés (2)");
    await b.shown("#list .row:nth-child(3) .rep");
    fs.writeFileSync(shotPath("webkit-main-900x700.png"), await b.shot());

    await b.click(await b.find("#setb"));
    await b.shown("#setm");
    await b.shown("#addontxt");
    await b.click(await b.find("#setclose"));
    for (let i = 0; i < 100 && (await b.displayed(await b.find("#setm"))); i++) await sleep(100);
    assert.equal(await b.displayed(await b.find("#setm")), false);
  } finally {
    await wd.cmd("DELETE", `/session/${b.id}`).catch(() => {});
    killNoted(w.pidFile);
  }
});

// The shipped program starts, the driver waits for it, and no session ever
// comes: its web context does not allow automation. (The WebDriver build
// above answers within a second or two.)
test("WebKitGTK: the shipped program never lets a WebDriver in", { skip: !process.env.DISPLAY && "no display" }, async () => {
  const standin = await Standin.start();
  cleanups.push(() => standin.stop());
  const env = programEnv(standin, new Game([]));
  const wd = await WebDriver.start(env);
  cleanups.push(() => wd.stop());
  const w = wrapper(path.join(BIN, "valdrake-uploader"));
  cleanups.push(() => killNoted(w.pidFile));
  const ac = new AbortController();
  const timer = setTimeout(() => ac.abort(), 20000);
  let session = null;
  try {
    session = await wd.newSession(w.script, ac.signal);
  } catch (e) {
    assert.equal(e.name, "AbortError");
  } finally {
    clearTimeout(timer);
  }
  const log = fs.readFileSync(path.join(env.VALDRAKE_DATA_DIR, "uploader.log"), "utf8");
  assert.match(log, /indul: Valdrake Uploader 1\.0/, "the program did start");
  killNoted(w.pidFile);
  wd.stop();
  assert.ok(!session || !session.value || !session.value.sessionId, "no session: " + JSON.stringify(session));
});

// The 3,000-log scenario in the real window: row elements stay few, an
// unchanged refresh writes nothing to the document, a grown log changes only
// its row, and the focused tick box keeps the focus. The timings (scan answer
// to the frame after it, a tick, frame gaps while scrolling) go to
// test-artifacts/ui-timings-webkit.json for bench/ui/run.sh; none is asserted.
test("WebKitGTK: 3,000 logs, refreshes and a tick without a stall; the policy stops injected scripts", { skip: !process.env.DISPLAY && "no display" }, async (t) => {
  const N = 3000;
  const seed = { accounts: [{ ...DEMO_SEED.accounts[0], keys: ["k1"] }] };
  const standin = await Standin.start({ seed });
  cleanups.push(() => standin.stop());
  const game = new Game(bigLogs(N));
  const wd = await WebDriver.start(programEnv(standin, game, { key: "k1", user: "Demo" }));
  cleanups.push(() => wd.stop());
  const w = wrapper(path.join(BIN, "valdrake-uploader-webdriver"));
  cleanups.push(() => killNoted(w.pidFile));
  const session = await wd.newSession(w.script);
  assert.ok(session.value && session.value.sessionId, JSON.stringify(session));
  const b = new Browser(wd, session.value.sessionId);
  const timings = { engine: "webkitgtk", refresh: [], changed: [], tick: [], scrollGaps: [] };
  try {
    await b.shown("#list .row:nth-child(3)");
    await b.textOf("#up", `Feltöltés (${N})`);
    await sleep(1000);  // the verification answer after the first scan
    await b.exec(`
      const orig = window.__res;
      window.__t = [];
      window.__res = function (id, v) {
        const t0 = performance.now();
        orig(id, v);
        if (v && Array.isArray(v.logs)) requestAnimationFrame(() => setTimeout(() => window.__t.push(performance.now() - t0), 0));
      };
      document.querySelectorAll("#list .row input")[2].focus();
      window.__m = [];
      new MutationObserver((rs) => rs.forEach((r) => window.__m.push(r.target))).observe(document.body,
        { subtree: true, childList: true, attributes: true, characterData: true });`);
    const refresh = async () => {
      const n = await b.exec("return window.__t.length;");
      await b.exec("window.onGo('shown');");
      for (let i = 0; i < 600 && (await b.exec("return window.__t.length;")) <= n; i++) await sleep(50);
      return b.exec("return window.__t[window.__t.length - 1];");
    };
    for (let i = 0; i < 5; i++) timings.refresh.push(await refresh());
    assert.ok((await b.exec("return document.querySelectorAll('#list .row').length;")) <= 60);
    assert.equal(await b.exec("return window.__m.length;"), 0, "an unchanged refresh writes nothing");
    assert.equal(await b.exec("return document.activeElement === document.querySelectorAll('#list .row input')[2];"), true);

    for (let i = 0; i < 3; i++) {
      const file = path.join(game.logsDir, game.names[1]);
      const { mtime } = fs.statSync(file);
      fs.appendFileSync(file, "x".repeat(200000));
      fs.utimesSync(file, mtime, mtime);
      await b.exec("window.__m = [];");
      timings.changed.push(await refresh());
      const outside = await b.exec(`const row = document.querySelectorAll("#list .row")[1];
        return window.__m.filter((n) => !row.contains(n)).length;`);
      assert.equal(outside, 0, "only the grown log's row changed");
    }
    for (let i = 0; i < 5; i++) {
      timings.tick.push(await b.execAsync(`const done = arguments[arguments.length - 1];
        const box = document.querySelectorAll("#list .row input")[arguments[0]];
        const t0 = performance.now();
        box.click();
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));`, [4 + i]));
    }
    await b.textOf("#up", `Feltöltés (${N - 5})`);
    await b.exec("document.querySelectorAll('#list .row input')[2].focus();");
    timings.scrollGaps = await b.execAsync(`const done = arguments[arguments.length - 1];
      const list = document.getElementById("list");
      const gaps = [];
      let last = null, n = 0;
      const step = (ts) => {
        if (last !== null) gaps.push(ts - last);
        last = ts;
        list.scrollTop += 97;
        if (++n < 120) requestAnimationFrame(step);
        else done(gaps);
      };
      requestAnimationFrame(step);`);
    assert.ok((await b.exec("return document.querySelectorAll('#list .row').length;")) <= 60);
    assert.equal(await b.exec("return document.activeElement.closest('.row').getAttribute('aria-posinset');"), "3");
    fs.writeFileSync(shotPath("webkit-3000-scrolled-900x700.png"), await b.shot());

    // Markup put into the page past the escaping: the policy stops its scripts.
    const r = await b.execAsync(`const done = arguments[arguments.length - 1];
      const seen = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective || e.violatedDirective));
      document.querySelector("#list .pl").innerHTML = "<img src=x onerror=window.__pwned=1>";
      document.getElementById("status").innerHTML = "<b id=injected onclick=window.__pwned=2>x</b>";
      document.getElementById("injected").click();
      const sc = document.createElement("script");
      sc.textContent = "window.__pwned = 3";
      document.body.appendChild(sc);
      setTimeout(() => done({ pwned: window.__pwned === undefined ? null : window.__pwned, seen }), 300);`);
    assert.equal(r.pwned, null, JSON.stringify(r));
    assert.ok(r.seen.length >= 2, JSON.stringify(r.seen));
  } finally {
    fs.writeFileSync(shotPath("ui-timings-webkit.json"), JSON.stringify(timings));
    t.diagnostic(`timings (ms): ${JSON.stringify(timings).slice(0, 400)}`);
    await wd.cmd("DELETE", `/session/${b.id}`).catch(() => {});
    killNoted(w.pidFile);
  }
});

// The settings' upkeep sections in the real window, in both languages and at
// the default and the smallest size: the backups list, the log folder and a
// setup check run. Pictures go to build/test-artifacts/.
for (const lang of ["hu", "en"]) {
  test(`WebKitGTK: the upkeep sections (${lang})`, { skip: !process.env.DISPLAY && "no display" }, async () => {
    const standin = await Standin.start();
    cleanups.push(() => standin.stop());
    const game = new Game([{ ageMin: 30, place: "Molten Core" }, { ageMin: 40 * 24 * 60, place: "Zul'Gurub" }]);
    const env = programEnv(standin, game);
    env.LANG = lang === "hu" ? "hu_HU.UTF-8" : "en_GB.UTF-8";
    const copies = path.join(env.VALDRAKE_DATA_DIR, "backups", "TESTACCOUNT");
    fs.mkdirSync(copies, { recursive: true });
    fs.writeFileSync(path.join(copies, "Valdrake.lua.20261210T193000.250Z"), "ValdrakeDB = {\n}\n");
    const wd = await WebDriver.start(env);
    cleanups.push(() => wd.stop());
    const w = wrapper(path.join(BIN, "valdrake-uploader-webdriver"));
    cleanups.push(() => killNoted(w.pidFile));
    const session = await wd.newSession(w.script);
    assert.ok(session.value && session.value.sessionId, JSON.stringify(session));
    const b = new Browser(wd, session.value.sessionId);
    const run = (script) => wd.cmd("POST", b.s("/execute/sync"), { script, args: [] });
    try {
      await b.shown("#loginv");
      await b.type(await b.find("#lu"), "Demo");
      await b.type(await b.find("#lp"), "demo");
      await b.click(await b.find("#lbtn"));
      await b.shown("#appv");
      await b.click(await b.find("#setb"));
      await b.shown("#bklist .ukrow");
      await b.textOf("#bksec h3", lang === "hu" ? "Addon-adatok mentései" : "Addon data backups");
      await b.click(await b.find("#ckrun"));
      await b.shown("#ckrep");
      await b.textOf("#cklist li:first-child .mk", "✓");
      for (const [width, height] of [[900, 700], [640, 520]]) {
        await wd.cmd("POST", b.s("/window/rect"), { width, height });
        for (const id of ["bksec", "tdsec", "cksec"]) {
          await run(`document.getElementById("${id}").scrollIntoView()`);
          await sleep(200);
          fs.writeFileSync(shotPath(`webkit-upkeep-${id}-${lang}-${width}x${height}.png`), await b.shot());
        }
      }
    } finally {
      await wd.cmd("DELETE", `/session/${b.id}`).catch(() => {});
      killNoted(w.pidFile);
    }
  });
}
