// The settings' upkeep sections in both languages: the addon data backups
// with a restore, the log folder's figures and clean-up, and the setup check
// with its report. Pictures for people to look at go to build/test-artifacts/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, Session, shotPath } from "./harness.mjs";

const SIZES = [[900, 700], [640, 520]];
const SEED = { accounts: [{ user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42" }] };
const DAY = 24 * 60;
const LOGS = [
  { ageMin: 30, place: "Molten Core" },
  { ageMin: 40 * DAY, place: "Onyxia's Lair", bytes: 300000 },
  { ageMin: 45 * DAY, place: "Zul'Gurub", bytes: 200000 },
];

let context;
before(async () => { context = await launch(); });
after(async () => { await context?.close(); });

async function shots(page, name, focus) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await page.locator(focus).scrollIntoViewIfNeeded();
    await page.screenshot({ path: shotPath(`${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 900, height: 700 });
}

for (const lang of ["hu", "en"]) {
  test(`upkeep sections (${lang})`, async () => {
    const s = await Session.open(context, { seed: SEED, logs: LOGS, lang, clock: false });
    try {
      // Two copies of the account's file, and the two old logs known as uploaded.
      const copies = path.join(s.driver.data, "backups", "TESTACCOUNT");
      fs.mkdirSync(copies, { recursive: true });
      fs.writeFileSync(path.join(copies, "Valdrake.lua.20261201T201500.000Z"), "ValdrakeDB = {\n\t[\"old\"] = true,\n}\n");
      fs.writeFileSync(path.join(copies, "Valdrake.lua.20261210T193000.250Z"), "ValdrakeDB = {\n}\n");
      const old = s.game.names.slice(1);
      const kb = (old.reduce((n, name) => n + fs.statSync(path.join(s.game.logsDir, name)).size, 0) / 1024).toFixed(1) + " KB";
      s.driver.send(JSON.stringify([90001, "markDone", [old]]));

      await s.page.locator("#loginv").waitFor();
      await s.page.locator("#lu").fill("Demo");
      await s.page.locator("#lp").fill("demo");
      await s.page.locator("#lbtn").click();
      await s.page.locator("#list .row").first().waitFor();

      await s.page.locator("#setb").click();
      await s.page.locator("#bklist .ukrow").nth(1).waitFor();
      await s.page.locator("#tdplan", { hasText: /\S/ }).waitFor();
      const en = lang === "en";
      assert.equal(await s.page.locator("#bksec h3").textContent(), en ? "Addon data backups" : "Addon-adatok mentései");
      assert.equal(await s.page.locator("#bklist .ukacc").textContent(), "TESTACCOUNT");
      const space = await s.page.locator("#tdspace").textContent();
      assert.ok(space.startsWith(en ? "Combat logs: 3, " : "Harci naplók: 3 db, "), space);
      assert.ok(space.endsWith(en ? "; of them uploaded: 2, " + kb + "; compressed: 0, 0 B." : "; ebből feltöltve: 2 db, " + kb + "; tömörítve: 0 db, 0 B."), space);
      assert.equal(await s.page.locator("#tdplan").textContent(), en ? "2 log(s), " + kb + " to compress." : "2 napló (" + kb + ") tömörítése.");
      await shots(s.page, `upkeep-backups-${lang}`, "#bksec");

      // The preview follows the choice; nothing is done before the press.
      await s.page.locator("#tdaction").selectOption("delete");
      await s.page.locator("#tdplan", { hasText: en ? "2 log(s) to delete, " + kb + " freed." : "2 napló törlése, " + kb + " szabadul fel." }).waitFor();
      await s.page.locator("#tddays").selectOption("90");
      await s.page.locator("#tdplan", { hasText: en ? "Nothing to delete now." : "Most nincs mit törölni." }).waitFor();
      assert.equal(s.game.names.filter((n) => fs.existsSync(path.join(s.game.logsDir, n))).length, 3);
      await s.page.locator("#tddays").selectOption("30");
      await s.page.locator("#tdaction").selectOption("compress");
      await s.page.locator("#tdplan", { hasText: en ? "2 log(s), " + kb + " to compress." : "2 napló (" + kb + ") tömörítése." }).waitFor();
      await shots(s.page, `upkeep-logfolder-${lang}`, "#tdsec");
      await s.page.locator("#tdrun").click();
      await s.page.locator("#tdmsg.okc").waitFor();
      assert.match(await s.page.locator("#tdmsg").textContent(), en ? /^2 log\(s\) done, .* freed\.$/ : /^2 napló kész, .* szabadult fel\.$/);
      for (const name of s.game.names.slice(1)) {
        assert.ok(!fs.existsSync(path.join(s.game.logsDir, name)), name);
        assert.ok(fs.existsSync(path.join(s.game.logsDir, name + ".gz")), name + ".gz");
      }
      assert.equal(s.driver.config().tidyLogs, undefined, "the default choice is not written down");

      // Restore the older copy: the account's file holds it byte for byte.
      await s.page.locator("#bklist .ukrow").nth(1).locator("button").click();
      await s.page.locator("#bkmsg.okc").waitFor();
      assert.equal(fs.readFileSync(s.game.sv, "utf8"), "ValdrakeDB = {\n\t[\"old\"] = true,\n}\n");
      await s.page.locator("#bklist .ukrow").nth(2).waitFor();

      // The setup check and its report.
      await s.page.locator("#ckrun").click();
      await s.page.locator("#ckrep:not([hidden])").waitFor();
      const marks = await s.page.locator("#cklist li").count();
      assert.ok(marks >= 10, String(marks));
      const report = await s.page.locator("#cktext").inputValue();
      assert.match(report, /^Valdrake Uploader 1\.0 setup check\n/);
      assert.ok(!report.includes("Demo"), report);
      assert.ok(!report.includes(s.driver.data), report);
      await shots(s.page, `upkeep-check-${lang}`, "#cksec");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}
