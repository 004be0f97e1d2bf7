// Pictures of the page for people to look at (build/test-artifacts/): the
// login and main views in both languages, the settings dialog and the list
// during an upload, at the default and the smallest window size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, Session, shotPath, zipStored } from "./harness.mjs";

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
