// Pictures of the page for people to look at (build/test-artifacts/): the
// login and main views in both languages, the settings dialog and the list
// during an upload, at the default and the smallest window size; and at
// three sizes, 3,000 logs with right-to-left names and a long server error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, Session, shotPath, zipStored, bigLogs } from "./harness.mjs";

const SIZES = [[900, 700], [640, 520]];
const SEED = {
  accounts: [{ user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42",
    chars: [{ name: "Aldric-Forever", level: 60, class: "PALADIN" }] }],
};
const LOGS = [
  { ageMin: 0.2, place: "Blackwing Lair" },
  { ageMin: 40, session: { code: "mc7k2q4d", place: "Molten Core", shared: true } },
  { ageMin: 300, place: "Zul'Gurub", kills: 3 },
  { ageMin: 1500, session: { code: "st41qz6m", place: "Stratholme" } },
  { ageMin: 3000, session: { place: "Molten Core", training: true, skip: true } },
];
const toc = (v) => `## Interface: 11200\n## Title: Valdrake\n## Version: ${v}\n`;
const UPDATES = {
  manifest: { addon: { version: "1.5.0", url: "/updates/Valdrake-1.5.0.zip" } },
  files: { "Valdrake-1.5.0.zip": zipStored({ "Valdrake/Valdrake.toc": toc("1.5.0") }) },
};

let context;
before(async () => { context = await launch(); });
after(async () => { await context?.close(); });

async function both(page, name) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: shotPath(`${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 900, height: 700 });
}

for (const lang of ["hu", "en"]) {
  test(`screenshots (${lang})`, async () => {
    const s = await Session.open(context, { seed: SEED, logs: LOGS, lang, updates: UPDATES,
      config: { uploaded: { "WoWCombatLog-010101_000000.txt": "1:1" } } });
    try {
      await s.page.locator("#loginv").waitFor();
      await s.page.clock.runFor(50);
      await s.page.locator("#lu").fill("Demo");
      await both(s.page, `login-${lang}`);
      await s.page.locator("#lp").fill("demo");
      await s.page.locator("#lbtn").click();
      await s.page.locator("#list .row").nth(LOGS.length - 1).waitFor();
      await s.page.locator("#vchars .chip").waitFor();
      await both(s.page, `main-${lang}`);

      await s.page.locator("#setb").click();
      await s.page.locator("#addontxt", { hasText: /\S/ }).waitFor();
      await both(s.page, `settings-${lang}`);
      await s.page.keyboard.press("Escape");

      if (lang === "hu") {
        await s.standin.fault({ path: "/api/upload", kind: "slow", delayMs: 6000 });
        await s.page.locator("#up").click();
        await s.page.locator("#list .pill", { hasText: /^feltöltés \d+%$/ }).waitFor();
        await both(s.page, `upload-${lang}`);
      }
      assert.deepEqual(s.requests, []);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}

// Right-to-left text with an override character, a long user name and a
// 600-character server error: nothing widens the page or turns text around it.
const RLO = "\u202e";
for (const lang of ["hu", "en"]) {
  test(`screenshots with 3,000 logs, right-to-left names and a long error (${lang})`, async () => {
    const user = `${RLO}Aldric-Forever-${"ה".repeat(20)}-a-very-long-user-name-indeed`;
    const seed = { accounts: [{ user, email: "demo@valdrake.test", password: "demo", code: "DEMO42", keys: ["k1"],
      chars: [{ name: `${RLO}אלדריק הארוך מאוד`, level: 60, class: "PALADIN" }, { name: "Brannoc-" + "x".repeat(60), level: 58, class: "WARRIOR" }] }] };
    const logs = bigLogs(3000);
    logs[1] = { ageMin: 50, place: `Molten ${RLO}Core 1 boss mega long place name ${"w".repeat(80)}` };
    const longError = "The server refused the log: " + "a very long reason ".repeat(30).trim();
    const s = await Session.open(context, { seed, logs, lang, clock: false, config: { key: "k1", user } });
    try {
      await s.page.locator("#list .row").nth(2).waitFor();
      await s.page.locator("#vchars .chip").first().waitFor();
      await s.settled(60000);
      for (const i of [0, 1]) await s.page.locator("#list .row").nth(i).locator("input").check();
      await s.standin.fault({ path: "/api/upload", kind: "status", status: 200, contentType: "application/json", count: 2,
        body: JSON.stringify({ ok: false, error: longError }) });
      await s.page.locator("#up").click();
      await s.page.locator("#status", { hasText: "a very long reason" }).waitFor();
      await s.settled();
      // Outside text keeps its direction to itself: place, user and character names, the server's text.
      const iso = await s.page.evaluate(() => [document.querySelector("#list .row:nth-child(2) .pl"), document.getElementById("uname"),
        document.querySelector("#vchars bdi"), document.querySelector("#status bdi")].map((e) => e && getComputedStyle(e).unicodeBidi));
      assert.deepEqual(iso, ["isolate", "isolate", "isolate", "isolate"]);
      for (const [w, h] of [[640, 520], [900, 700], [1280, 800]]) {
        await s.page.setViewportSize({ width: w, height: h });
        // The page never grows wider than the window, and the action bar is in view.
        const m = await s.page.evaluate(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          return { sw: document.documentElement.scrollWidth, iw: innerWidth, ih: innerHeight,
            up: r("up").bottom, status: r("status").bottom, statusH: r("status").height, refresh: r("refresh").bottom };
        });
        assert.ok(m.sw <= m.iw, `page ${m.sw} px wide in ${m.iw}`);
        for (const k of ["up", "refresh", "status"]) assert.ok(m[k] <= m.ih, `${k} in view at ${w}x${h}: ${JSON.stringify(m)}`);
        assert.ok(m.statusH <= 60, `status line ${m.statusH} px high`);
        await s.page.screenshot({ path: shotPath(`scale-${lang}-${w}x${h}.png`) });
      }
      assert.deepEqual(s.requests, []);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}

// No verified character in a short window: the verification card folds to one
// line and its toggle opens it; the action bar stays in view either way.
test("a short window without a verified character: the verification card folds and opens on demand", async () => {
  const seed = { accounts: [{ user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42", keys: ["k1"] }] };
  const s = await Session.open(context, { seed, logs: LOGS, clock: false, viewport: { width: 640, height: 520 },
    config: { key: "k1", user: "Demo", uploaded: { "WoWCombatLog-010101_000000.txt": "1:1" } } });
  try {
    const page = s.page;
    await page.locator("#vsum", { hasText: "még nincs igazolt karakter" }).waitFor();
    await page.locator("#list .row").nth(LOGS.length - 1).waitFor({ state: "attached" });
    await s.settled();
    const inView = () => page.evaluate(() => ["up", "mark", "refresh", "status"].every((id) =>
      document.getElementById(id).getBoundingClientRect().bottom <= innerHeight));
    const toggle = page.locator("#vtoggle");
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    assert.equal(await page.locator("#vneed").isVisible(), false);
    assert.ok(await inView(), "the action bar is in view");
    await page.screenshot({ path: shotPath("vfold-hu-640x520.png") });
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-expanded"), "true");
    assert.equal(await page.locator("#vcode1").isVisible(), true);
    assert.ok(await inView(), "the action bar is in view with the card open");
    await page.screenshot({ path: shotPath("vopen-hu-640x520.png") });
    // A tall window shows the steps by themselves.
    await toggle.click();
    await page.setViewportSize({ width: 900, height: 700 });
    assert.equal(await toggle.getAttribute("aria-expanded"), "false", "folded by hand stays folded");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
