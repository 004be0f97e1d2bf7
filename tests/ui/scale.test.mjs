// The page at the sizes players have: 3,000 logs, every screen checked by
// axe-core at the WCAG 2.2 AA level in both languages, and the policy that
// stops an injected script even where escaping were missing.
// The 3,000-log scenario's timings go to test-artifacts/ui-timings-chromium.json
// (bench/ui/run.sh gathers them); nothing here asserts a time.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { launch, Session, shotPath, bigLogs } from "./harness.mjs";

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"];

const SEED = {
  accounts: [{ user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42", keys: ["k1"],
    chars: [{ name: "Aldric-Forever", level: 60, class: "PALADIN" }] }],
};
const NOT_FIRST = { key: "k1", user: "Demo", uploaded: { "WoWCombatLog-010101_000000.txt": "1:1" } };
// A page other than the built one, for the benchmark's before figures: its
// timings are taken and nothing about its rows is asserted.
const OTHER_PAGE = process.env.VD_UI_BENCH_PAGE ? fs.readFileSync(process.env.VD_UI_BENCH_PAGE, "utf8") : null;


let context;
before(async () => { context = await launch(); });
after(async () => { await context?.close(); });

async function until(cond, what) {
  for (let i = 0; i < 600; i++) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail("timed out waiting: " + what);
}

async function axe(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  const r = await page.evaluate((tags) => window.axe.run(document, { runOnly: { type: "tag", values: tags } }), AA);
  const found = r.violations.map((v) => `${v.id} (${v.impact}): ${v.help}\n` +
    v.nodes.map((n) => `    ${n.target.join(" ")}: ${n.failureSummary.replace(/\n/g, " ")}`).join("\n"));
  assert.deepEqual(found, [], `${screen}: axe found\n${found.join("\n")}`);
  assert.ok(r.passes.length > 10, `${screen}: axe ran ${r.passes.length} rules`);
  return r.passes.length;
}

for (const lang of ["hu", "en"]) {
  test(`axe: every screen at WCAG 2.2 AA (${lang})`, async () => {
    const s = await Session.open(context, { seed: SEED, lang, clock: false,
      logs: [{ ageMin: 0.1, place: "Molten Core" }, { ageMin: 30, place: "Blackwing Lair" },
        { ageMin: 60, session: { code: "ab12cd34", place: "Naxxramas", shared: true } },
        { ageMin: 90, session: { place: "Onyxia's Lair", training: true, skip: true } }] });
    try {
      await s.page.locator("#loginv").waitFor();
      await s.page.locator("#lu").fill("Demo");
      await s.page.locator("#lp").fill("wrong");
      await s.page.locator("#lbtn").click();
      await s.page.locator("#lerr", { hasText: /\S/ }).waitFor();
      await axe(s.page, "login with an error");

      await s.page.locator("#lp").fill("demo");
      await s.page.locator("#lbtn").click();
      await s.page.locator("#list .row").nth(3).waitFor();
      await s.page.locator("#vchars .chip").waitFor();
      await s.settled();
      await axe(s.page, "main view, first start");
      // Names for screen readers: the tick box by place, date and file; the report link by its log.
      const nax = s.page.locator("#list .row").nth(2);
      const time = await nax.locator(".tm").textContent();
      assert.equal(await nax.locator("input").getAttribute("aria-label"), `Naxxramas, ${time}, ${s.game.names[2]}`);
      assert.equal(await nax.locator(".rep").getAttribute("aria-label"),
        `${lang === "hu" ? "kimutatás" : "report"} ↗: Naxxramas, ${time}`);
      assert.equal(await s.page.locator("#rows").getAttribute("role"), "list");
      assert.equal(await nax.getAttribute("role"), "listitem");

      // A failed row: its short reason in the row, the server's text behind it.
      await s.page.locator("#list .row").nth(1).locator("input").check();
      await s.standin.fault({ path: "/api/upload", kind: "status", status: 502 });
      await s.page.locator("#up").click();
      const why = s.page.locator("#list .row").nth(1).locator(".why");
      await why.waitFor();
      assert.equal(await why.textContent(), lang === "hu" ? "szerverhiba (502)" : "server error 502");
      assert.equal(await why.getAttribute("title"), "HTTP 502");
      assert.equal(await s.page.locator("#list .row").nth(1).locator("input").isDisabled(), false, "a failed row can be ticked");
      await s.settled();
      await axe(s.page, "main view with a failed row");
      // The reason is a control: the keyboard reaches it and it tells the whole text.
      await why.focus();
      await s.page.keyboard.press("Enter");
      await s.page.locator("#status", { hasText: "HTTP 502" }).waitFor();

      await s.page.setViewportSize({ width: 640, height: 520 });
      await axe(s.page, "main view at 640x520");
      await s.page.setViewportSize({ width: 900, height: 700 });

      await s.page.locator("#setb").click();
      await s.page.locator("#addontxt", { hasText: /\S/ }).waitFor();
      await s.settled();
      await axe(s.page, "settings");
      assert.deepEqual(s.requests, []);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}

test("3,000 logs: few row elements, an unchanged refresh writes nothing, one changed row only itself, focus stays", async (t) => {
  const N = 3000;
  const s = await Session.open(context, { seed: SEED, config: NOT_FIRST, logs: bigLogs(N), clock: false, html: OTHER_PAGE || undefined });
  const page = s.page;
  const timings = { engine: "chromium", page: OTHER_PAGE ? "other" : "built", refresh: [], changed: [], tick: [], scrollGaps: [] };
  try {
    await page.locator("#list .row").first().waitFor();
    await s.settled(60000);
    // Times from the scan answer to the frame after it.
    await page.evaluate(() => {
      const orig = window.__res;
      window.__t = [];
      window.__res = function (id, v) {
        const t0 = performance.now();
        orig(id, v);
        if (v && Array.isArray(v.logs)) requestAnimationFrame(() => setTimeout(() => window.__t.push(performance.now() - t0), 0));
      };
    });
    const refresh = async () => {
      const n = await page.evaluate(() => window.__t.length);
      await page.evaluate(() => window.onGo("shown"));
      await until(() => page.evaluate((k) => window.__t.length > k, n), "the refresh drew");
      return page.evaluate(() => window.__t.at(-1));
    };
    const rowCount = () => page.locator("#list .row").count();

    // The focus on a row's tick box, and every change to the document recorded.
    const box = page.locator("#list .row").nth(2).locator("input");
    await box.focus();
    await page.evaluate(() => {
      window.__m = [];
      new MutationObserver((rs) => rs.forEach((r) => window.__m.push(r.target))).observe(document.body,
        { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (let i = 0; i < 5; i++) timings.refresh.push(await refresh());
    if (!OTHER_PAGE) {
      assert.ok((await rowCount()) <= 60, `rows in the document: ${await rowCount()}`);
      assert.deepEqual(await page.evaluate(() => window.__m.map((n) => n.nodeName + "#" + (n.id || n.className))), [],
        "an unchanged refresh writes nothing");
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll("#list .row input")[2]), true,
        "the tick box keeps the focus");
    }

    // One log grows: only its row changes.
    for (let i = 0; i < 3; i++) {
      // Grown, with its old time kept: a log the game is done with.
      const file = path.join(s.game.logsDir, s.game.names[1]);
      const { mtime } = fs.statSync(file);
      fs.appendFileSync(file, "x".repeat(200000));
      fs.utimesSync(file, mtime, mtime);
      await page.evaluate(() => { window.__m = []; });
      timings.changed.push(await refresh());
      if (!OTHER_PAGE) {
        const outside = await page.evaluate(() => {
          const row = document.querySelectorAll("#list .row")[1];
          return window.__m.filter((n) => !row.contains(n)).map((n) => n.nodeName + "." + (n.className || ""));
        });
        assert.deepEqual(outside, [], "only the grown log's row changed");
        assert.match(await page.locator("#list .row").nth(1).locator(".sz").textContent(), /^0\.[2-9] MB$|^\d+\.\d MB$/);
      }
    }

    // Ticking a box, to the frame after it.
    for (let i = 0; i < 5; i++) {
      timings.tick.push(await page.evaluate((k) => new Promise((res) => {
        const b = document.querySelectorAll("#list .row input")[k];
        const t0 = performance.now();
        b.click();
        requestAnimationFrame(() => setTimeout(() => res(performance.now() - t0), 0));
      }), 4 + i));
    }
    if (!OTHER_PAGE) {
      assert.equal(await page.locator("#up").textContent(), `Feltöltés (${N - 5})`);
      // The focus came back to the box on row 3 for the scroll below.
      await box.focus();
    }

    // Scrolling through the list, one step a frame: the gaps between frames.
    timings.scrollGaps = await page.evaluate(() => new Promise((res) => {
      const list = document.getElementById("list");
      const gaps = [];
      let last = null, n = 0;
      const step = (ts) => {
        if (last !== null) gaps.push(ts - last);
        last = ts;
        list.scrollTop += 97;
        if (++n < 120) requestAnimationFrame(step);
        else res(gaps);
      };
      requestAnimationFrame(step);
    }));
    if (!OTHER_PAGE) {
      assert.ok((await rowCount()) <= 60, `rows after scrolling: ${await rowCount()}`);
      // The rows in view are there, and the focused one stayed.
      const state = await page.evaluate(() => {
        const list = document.getElementById("list");
        const first = Math.floor(list.scrollTop / 54);
        const names = [...document.querySelectorAll("#list .row")].map((r) => Number(r.getAttribute("aria-posinset")));
        return { first, has: names.includes(first + 1) && names.includes(first + 3), focused: document.activeElement.closest(".row")?.getAttribute("aria-posinset") };
      });
      assert.ok(state.has, JSON.stringify(state));
      assert.equal(state.focused, "3");
      await page.screenshot({ path: shotPath("scale-3000-scrolled-900x700.png") });
      // Down from the focused row with the arrow key: the next row's box.
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.evaluate(() => document.activeElement.closest(".row").getAttribute("aria-posinset")), "4");
      assert.deepEqual(s.errors, []);
    }
  } finally {
    const file = shotPath(`ui-timings-chromium${OTHER_PAGE ? "-other" : ""}.json`);
    fs.writeFileSync(file, JSON.stringify(timings));
    t.diagnostic(`timings (ms): ${JSON.stringify(timings).slice(0, 400)}`);
    await s.close();
  }
});

test("the policy alone stops injected scripts: markup put into the page past the escaping runs nothing", async () => {
  const s = await Session.open(context, { seed: SEED, config: NOT_FIRST, logs: [{ ageMin: 30, place: "Molten Core" }], clock: false });
  try {
    await s.page.locator("#list .row").first().waitFor();
    const r = await s.page.evaluate(() => new Promise((res) => {
      const seen = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective));
      // The hostile texts of the escaping tests, as markup.
      document.querySelector("#list .pl").innerHTML = "<img src=x onerror=window.__pwned=1>";
      document.getElementById("status").innerHTML = "<b id=injected onclick=window.__pwned=2>x</b><img src=x onerror=window.__pwned=2>";
      document.getElementById("injected").click();
      const sc = document.createElement("script");
      sc.textContent = "window.__pwned = 3";
      document.body.appendChild(sc);
      const a = document.createElement("a");
      a.href = "javascript:window.__pwned=4";
      document.body.appendChild(a);
      a.click();
      setTimeout(() => res({ pwned: window.__pwned, seen: [...new Set(seen)].sort() }), 300);
    }));
    assert.equal(r.pwned, undefined);
    assert.ok(r.seen.includes("script-src-elem") && r.seen.includes("script-src-attr"), JSON.stringify(r.seen));
    // The page's own script still works.
    await s.page.locator("#refresh").click();
    await s.settled();
    assert.equal(await s.page.locator("#list .row").count(), 1);
  } finally {
    await s.close();
  }
});
