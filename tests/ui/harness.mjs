// The page in Chromium with the real core behind it: the stand-in stats
// server, the headless driver with a data folder and a game folder made for
// the test, and a bridge that carries every goApi call to the driver and
// every line the driver prints back into the page.
import { spawn, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import zlib from "node:zlib";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export const BIN = process.env.VD_BIN_DIR;
export const SRC = process.env.VD_SOURCE_DIR;
export const ARTIFACTS = process.env.VD_ARTIFACTS || path.join(BIN, "..", "test-artifacts");

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vd-ui-"));
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));
let counter = 0;
export function tempDir(tag) {
  const d = path.join(scratch, `${tag}-${++counter}`);
  fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return d;
}

// The page exactly as the program embeds it.
export function pageHtml() {
  return execFileSync(path.join(BIN, "valdrake-headless"), ["--page"], { encoding: "utf8", maxBuffer: 8 << 20 });
}

// The page changed by a test, with its policy's script hash made anew for the
// changed script (the build does this for the real page).
export function rehash(html) {
  const script = html.slice(html.indexOf("<script>") + 8, html.lastIndexOf("</script>"));
  const hash = crypto.createHash("sha256").update(script, "utf8").digest("base64");
  return html.replace(/'sha256-[A-Za-z0-9+/=]+'/, `'sha256-${hash}'`);
}

let caDir = null;
function testCa() {
  if (!caDir) {
    caDir = tempDir("ca");
    execFileSync("bash", [path.join(SRC, "scripts/make-test-ca.sh"), caDir], { stdio: "ignore" });
  }
  return caDir;
}

export const DEMO_SEED = {
  accounts: [
    { user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42",
      chars: [{ name: "Aldric-Forever", level: 60, class: "PALADIN" }] },
  ],
};

export class Standin {
  // updates: {manifest, files: {name: bytes}} served as the update manifest.
  static async start({ seed = DEMO_SEED, args = [], updates } = {}) {
    const s = new Standin();
    const ca = testCa();
    s.ca = path.join(ca, "ca.pem");
    const dir = tempDir("standin");
    if (updates) {
      const u = tempDir("updates");
      fs.writeFileSync(path.join(u, "manifest.json"), JSON.stringify(updates.manifest));
      for (const [n, b] of Object.entries(updates.files || {})) fs.writeFileSync(path.join(u, n), b);
      args = [...args, "--updates-dir", u];
    }
    fs.writeFileSync(path.join(dir, "seed.json"), JSON.stringify(seed));
    s.proc = spawn(path.join(BIN, "valdrake-standin"),
      ["--port", "0", "--cert", path.join(ca, "server.pem"), "--key", path.join(ca, "server.key"), "--seed",
        path.join(dir, "seed.json"), "--data-dir", dir, "--quiet", "--parent-pid", String(process.pid), ...args],
      { stdio: ["ignore", "pipe", "inherit"] });
    s.origin = await new Promise((resolve, reject) => {
      const rl = readline.createInterface({ input: s.proc.stdout });
      rl.once("line", (l) => resolve(l.trim()));
      s.proc.once("exit", (c) => reject(new Error(`stand-in ended with ${c}`)));
    });
    return s;
  }
  admin(method, p, body) {
    const url = new URL(p, this.origin);
    return new Promise((resolve, reject) => {
      const req = https.request(url, { method, ca: fs.readFileSync(this.ca), headers: { "content-type": "application/json" } },
        (res) => {
          let data = "";
          res.setEncoding("utf8");
          res.on("data", (c) => (data += c));
          res.on("end", () => resolve(data ? JSON.parse(data) : null));
        });
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }
  fault(f) { return this.admin("POST", "/_admin/fault", f); }
  requests(p) { return this.admin("GET", "/_admin/requests" + (p ? "?path=" + encodeURIComponent(p) : "")); }
  stop() {
    if (this.proc.exitCode === null) this.proc.kill("SIGTERM");
  }
}

// A combat log name for a start time, read as UTC (the driver runs with TZ=UTC).
export function logName(startSec) {
  const d = new Date(startSec * 1000);
  const p = (n) => String(n).padStart(2, "0");
  return `WoWCombatLog-${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCFullYear() % 100)}_` +
    `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}.txt`;
}

const luaStr = (s) => '"' + String(s).replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';

// A game folder: logs = [{ageMin, place, kills, session: {code, shared, training, skip, place}}].
// Logs last ten minutes and end ageMin minutes ago; a log with a session is
// covered by the addon, the others are scanned.
export class Game {
  // verify: {code, name, level, class}, the addon's verification record.
  constructor(logs = [], { sv = true, verify } = {}) {
    this.root = path.join(tempDir("game"), "_forever_");
    this.logsDir = path.join(this.root, "Logs");
    fs.mkdirSync(this.logsDir, { recursive: true });
    fs.mkdirSync(path.join(this.root, "Interface", "AddOns"), { recursive: true });
    const now = Math.floor(Date.now() / 1000);
    this.names = [];
    const sessions = [];
    for (const l of logs) {
      const { start, end } = this.addLog(l);
      if (l.session) sessions.push({ start: start + 5, stop: end - 5, ...l.session });
    }
    if (sv) {
      const dir = path.join(this.root, "WTF", "Account", "TESTACCOUNT", "SavedVariables");
      fs.mkdirSync(dir, { recursive: true });
      let lua = "ValdrakeDB = {\n\t[\"sessions\"] = {\n";
      for (const s of sessions) {
        lua += `\t\t{\n\t\t\t["startLocal"] = ${s.start},\n\t\t\t["stopLocal"] = ${s.stop},\n\t\t\t["stop"] = true,\n`;
        if (s.code) lua += `\t\t\t["code"] = ${luaStr(s.code)},\n`;
        for (const f of ["shared", "training", "skip"]) if (s[f]) lua += `\t\t\t["${f}"] = true,\n`;
        lua += `\t\t\t["zones"] = {\n\t\t\t\t{ ["instanceType"] = "raid", ["instance"] = ${luaStr(s.place || "Molten Core")} },\n\t\t\t},\n`;
        lua += `\t\t\t["instances"] = {\n\t\t\t\t{ ["id"] = 409, ["enter"] = ${s.start + 10}, ["leave"] = ${s.stop - 10} },\n\t\t\t},\n`;
        lua += `\t\t},\n`;
      }
      lua += "\t},\n";
      if (verify) {
        lua += `\t["verify"] = { ["code"] = ${luaStr(verify.code)}, ["name"] = ${luaStr(verify.name)}, ` +
          `["level"] = ${verify.level}, ["class"] = ${luaStr(verify.class)} },\n`;
      }
      lua += "}\n";
      this.sv = path.join(dir, "Valdrake.lua");
      fs.writeFileSync(this.sv, lua);
      fs.utimesSync(this.sv, now, now);
    }
  }
  // Writes one log (scanned for its place and kills) ending ageMin minutes ago.
  addLog(l) {
    const now = Math.floor(Date.now() / 1000);
    const end = now - Math.round(l.ageMin * 60) - this.names.length;  // distinct seconds: distinct names
    const start = end - 600;
    const name = logName(start);
    let body = "12/6 20:00:00.000  COMBAT_LOG_VERSION,9,ADVANCED_LOG_ENABLED,1\n";
    if (l.place) body += `12/6 20:00:01.000  ZONE_CHANGE,409,"${l.place}",9\n`;
    for (let k = 0; k < (l.kills || 0); k++) body += `12/6 20:05:0${k}.000  ENCOUNTER_END,66${k},"Boss ${k}",9,40,1\n`;
    // Filler up to the size wanted (at least the smallest listed log).
    const line = "12/6 20:06:00.000  SPELL_DAMAGE,Player-1-0001,\"Aldric\",0x511,0x0,Creature-0,\"Imp\",0xa48,0x0,133,\"Fireball\",0x4,500\n";
    const want = l.bytes || 6000;
    while (body.length < want) body += line;
    const file = path.join(this.logsDir, name);
    fs.writeFileSync(file, body);
    fs.utimesSync(file, end, end);
    this.names.push(name);
    return { start, end, name };
  }
  // Sets a log's modification time to `ageSec` seconds ago.
  age(name, ageSec) {
    const t = Math.floor(Date.now() / 1000) - ageSec;
    fs.utimesSync(path.join(this.logsDir, name), t, t);
  }
}

// Many logs, as players who never delete one have: places in three scripts.
const PLACES = ["Molten Core", "Blackwing Lair", "Zul'Gurub", "אגם הדם הארוך", "قلعة الظلام", "Naxxramas"];
export function bigLogs(n) {
  return Array.from({ length: n }, (_, i) => ({ ageMin: 30 + i * 20, place: PLACES[i % PLACES.length], kills: i % 4 }));
}

// The headless driver, fed by the page through goApi.
export class Driver {
  constructor({ standin, game, lang = "hu", config = {}, env: extraEnv = {} }) {
    this.data = tempDir("data");
    const bin = tempDir("bin");
    this.opened = path.join(bin, "opened.txt");
    // The browser the program would open: the link is written down instead.
    fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`, { mode: 0o755 });
    const cfg = { server: standin ? standin.origin : "https://127.0.0.1:9", wow: game ? game.root : "", uploaded: {}, ...config };
    fs.writeFileSync(path.join(this.data, "config.json"), JSON.stringify(cfg), { mode: 0o600 });
    const env = { ...process.env, VALDRAKE_DATA_DIR: this.data, TZ: "UTC", PATH: `${bin}:${process.env.PATH}`,
      LANG: lang === "hu" ? "hu_HU.UTF-8" : "en_GB.UTF-8", LC_ALL: "", LC_MESSAGES: "", HOME: tempDir("home") };
    // The autostart entry lands in a folder of this driver's own.
    env.XDG_CONFIG_HOME = path.join(env.HOME, ".config");
    if (standin) Object.assign(env, { CURL_CA_BUNDLE: standin.ca, SSL_CERT_FILE: standin.ca });
    Object.assign(env, extraEnv);
    this.proc = spawn(path.join(BIN, "valdrake-headless"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.lines = readline.createInterface({ input: this.proc.stdout });
    this.calls = [];
  }
  send(line) { this.proc.stdin.write(line + "\n"); }
  openedLinks() {
    return fs.existsSync(this.opened) ? fs.readFileSync(this.opened, "utf8").split("\n").filter(Boolean) : [];
  }
  config() { return JSON.parse(fs.readFileSync(path.join(this.data, "config.json"), "utf8")); }
  log() { return fs.readFileSync(path.join(this.data, "uploader.log"), "utf8"); }
  async stop() {
    if (this.proc.exitCode !== null) return;
    const done = new Promise((r) => this.proc.once("exit", r));
    this.proc.stdin.end();
    const t = setTimeout(() => this.proc.kill("SIGKILL"), 20000);
    await done;
    clearTimeout(t);
  }
}

// Each line the driver prints is a script for the page: its function is
// called with the parsed values, in the order printed.
function parseScript(line) {
  let m = /^window\.__res\((.*)\)$/s.exec(line);
  if (m) return { kind: "res", args: JSON.parse("[" + m[1] + "]") };
  m = /^window\.onGo && window\.onGo\((.*)\)$/s.exec(line);
  if (m) return { kind: "event", args: JSON.parse("[" + m[1] + "]") };
  throw new Error("unexpected driver output: " + line);
}

export const CHROMIUM_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export async function launch() {
  // Loaded here so that the WebKit test, which needs no npm package, can share this file.
  const { chromium } = await import("playwright-core");
  const userData = tempDir("chromium-profile");
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS,
    viewport: { width: 900, height: 700 }, locale: "hu-HU", timezoneId: "UTC",
  });
  return context;
}

// One scenario: stand-in, game folder, driver and a fresh page.
export class Session {
  static async open(context, { seed, logs, sv = true, lang = "hu", config = {}, clock = true, html, noGame = false,
    viewport, updates, verify, env, faults = [] } = {}) {
    const s = new Session();
    s.standin = await Standin.start({ seed, updates });
    // Faults in place before the page starts (the start's key check).
    for (const f of faults) await s.standin.fault(f);
    s.game = noGame ? null : new Game(logs || [], { sv, verify });
    s.driver = new Driver({ standin: s.standin, game: s.game, lang, config, env });
    s.page = await context.newPage();
    if (viewport) await s.page.setViewportSize(viewport);
    s.requests = [];
    s.errors = [];
    s.page.on("request", (r) => s.requests.push(r.url()));
    s.page.on("pageerror", (e) => s.errors.push(String(e)));
    s.events = [];
    s.answered = new Set();
    let queue = Promise.resolve();
    s.driver.lines.on("line", (line) => {
      const msg = parseScript(line);
      if (msg.kind === "event") s.events.push(msg.args);
      else s.answered.add(msg.args[0]);
      queue = queue.then(() => s.page.evaluate(([kind, a, b]) => {
        if (kind === "res") window.__res(a, b);
        else if (window.onGo) window.onGo(a, b);
      }, [msg.kind, ...msg.args])).catch((e) => { if (!s.closed) s.errors.push(String(e)); });
      s.delivered = queue;
    });
    await s.page.exposeFunction("goApi", (id, method, args) => {
      s.driver.calls.push({ id, method, args });
      s.driver.send(JSON.stringify([id, method, args === undefined ? [] : args]));
    });
    if (clock) await s.page.clock.install();
    await s.page.setContent(html || pageHtml());
    return s;
  }
  get calls() { return this.driver.calls; }
  // Every call the page has made so far is answered and its answer has run.
  async settled(timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (!this.driver.calls.every((c) => this.answered.has(c.id))) {
      if (Date.now() > end) throw new Error("calls still unanswered");
      await new Promise((r) => setTimeout(r, 50));
    }
    await this.delivered;
  }
  callsOf(method) { return this.driver.calls.filter((c) => c.method === method); }
  async close() {
    this.closed = true;
    await this.page.close().catch(() => {});
    await this.driver.stop();
    this.standin.stop();
  }
}

export function shotPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// A zip archive of stored (uncompressed) files: {path: text}.
export function zipStored(files) {
  const locals = [], centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const nameBuf = Buffer.from(name);
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(0, 6); local.writeUInt16LE(0, 8);
    local.writeUInt32LE(0, 10); local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBuf.length, 26); local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
    central.writeUInt32LE(0, 8); central.writeUInt32LE(0, 12); central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(0, 30); central.writeUInt32LE(0, 34); central.writeUInt32LE(0, 38); central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10); end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}
