// The interface page in Chromium, driven as a person would, with the real
// core (headless driver) and the stand-in stats server behind it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { launch, Session, pageHtml, zipStored, tempDir, SRC, rehash } from "./harness.mjs";

const LOGGED_IN_SEED = {
  accounts: [{ user: "Demo", email: "demo@valdrake.test", password: "demo", code: "DEMO42", keys: ["k1"],
    chars: [{ name: "Aldric-Forever", level: 60, class: "PALADIN" }] }],
};
const LOGGED_IN = { key: "k1", user: "Demo" };
// Something already uploaded: the first-run mode is over.
const NOT_FIRST = { ...LOGGED_IN, uploaded: { "WoWCombatLog-010101_000000.txt": "1:1" } };

let context;
before(async () => { context = await launch(); });
after(async () => { await context?.close(); });

// Opens a scenario and always checks, at its end, that the page made no
// request of its own and raised no script error.
async function scenario(opts, body) {
  const s = await Session.open(context, opts);
  try {
    await body(s, s.page);
    await s.delivered;
    assert.deepEqual(s.requests, [], "the page made no request");
    assert.deepEqual(s.errors, [], "no script error");
  } finally {
    await s.close();
  }
}

const row = (page, name) => page.locator("#list .row").filter({ has: page.locator(`.meta:text-is("${name}"), .pl:text-is("${name}")`) });
const rowByPlace = (page, place) => page.locator("#list .row").filter({ has: page.locator(".pl", { hasText: place }) });

// The clock of the page moves only when told; answers from the driver
// arrive in real time.
async function tick(page, ms) { await page.clock.runFor(ms); }

// Waits in real time (at most 20 s) until `cond` holds.
async function until(cond, what) {
  for (let i = 0; i < 400; i++) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail("timed out waiting: " + what);
}

test("first start with old logs: nothing ticked, first-run status, select and mark end first-run mode", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: LOGGED_IN,
    logs: [{ ageMin: 60, place: "Molten Core" }, { ageMin: 90, place: "Onyxia's Lair" }, { ageMin: 120, place: "Zul'Gurub" }] },
  async (s, page) => {
    await page.locator("#appv").waitFor();
    await assert.doesNotReject(page.locator("#list .row").nth(2).waitFor());
    assert.equal(await page.locator("#list input:checked").count(), 0);
    await page.locator("#status", { hasText: "Első indítás" }).waitFor();
    assert.equal(await page.locator("#mark").isDisabled(), true);

    await rowByPlace(page, "Zul'Gurub").locator("input").check();
    await rowByPlace(page, "Onyxia's Lair").locator("input").check();
    assert.equal(await page.locator("#up").textContent(), "Feltöltés (2)");
    await page.locator("#mark").click();
    await rowByPlace(page, "Zul'Gurub").locator(".pill", { hasText: /^feltöltve$/ }).waitFor();
    const mark = s.callsOf("markDone");
    assert.equal(mark.length, 1);
    assert.deepEqual(mark[0].args[0].sort(), [s.game.names[1], s.game.names[2]].sort());
    // First-run mode is over: the remaining new log is ticked by the scan.
    await rowByPlace(page, "Molten Core").locator("input:checked").waitFor();
    assert.equal(await page.locator("#status").textContent(), "");
    assert.deepEqual(Object.keys(s.driver.config().uploaded).sort(), [s.game.names[1], s.game.names[2]].sort());
  });
});

test("login: wrong password, throttled, unreachable, then a good login", async () => {
  await scenario({ logs: [{ ageMin: 30, place: "Molten Core" }] }, async (s, page) => {
    await page.locator("#loginv").waitFor();
    await tick(page, 50);
    assert.equal(await page.evaluate(() => document.activeElement.id), "lu", "the user field has the focus");
    assert.equal(await page.locator("#ubox").isVisible(), false);
    assert.equal(await page.locator("#setb").isVisible(), false);

    // Typed as a person: Enter in the user field moves on, Enter in the password field sends.
    await page.keyboard.type("Demo");
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.id), "lp");
    await page.keyboard.type("not-it");
    await page.keyboard.press("Enter");
    await page.locator("#lerr", { hasText: "Hibás felhasználónév, e-mail vagy jelszó." }).waitFor();

    await s.standin.fault({ path: "/api/login", kind: "status", status: 429 });
    await page.locator("#lbtn").click();
    await page.locator("#lerr", { hasText: "Túl sok sikertelen próbálkozás" }).waitFor();

    // The connection is cut before any answer, however often the client tries.
    await s.standin.fault({ path: "/api/login", kind: "cut", count: 10 });
    await page.locator("#lbtn").click();
    await page.locator("#lerr", { hasText: /^Nem érhető el az oldal: .+/ }).waitFor();
    await s.standin.admin("POST", "/_admin/faults/clear", {});

    // Nothing is sent without a password.
    const before = s.callsOf("login").length;
    await page.locator("#lp").fill("");
    await page.locator("#lbtn").click();
    assert.equal(s.callsOf("login").length, before);

    // The eye shows the password and says so.
    await page.locator("#lp").fill("demo");
    assert.equal(await page.locator("#lpe").getAttribute("aria-label"), "Jelszó megjelenítése");
    await page.locator("#lpe").click();
    assert.equal(await page.locator("#lp").getAttribute("type"), "text");
    assert.equal(await page.locator("#lpe").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("#lpe").getAttribute("aria-label"), "Jelszó elrejtése");

    await page.locator("#lu").fill("  demo@valdrake.test ");
    await page.locator("#lbtn").click();
    await page.locator("#appv").waitFor();
    assert.equal(await page.locator("#lp").inputValue(), "");
    assert.equal(await page.locator("#uname").textContent(), "Demo");
    assert.equal(await page.locator("#udot").getAttribute("class"), "dot");
    assert.equal(await page.locator("#loginv").isVisible(), false);
    assert.equal(s.callsOf("login").at(-1).args[0], "demo@valdrake.test", "the user text is trimmed");
    await rowByPlace(page, "Molten Core").waitFor();
    // Online: the verification state is asked for and drawn.
    await page.locator("#vchars .chip", { hasText: "Aldric-Forever" }).waitFor();
    assert.equal(await page.locator("#vchars .chip").first().textContent(), "✔ Aldric-Forever 60 · PALADIN");
    assert.equal(await page.locator("#vsum").textContent(), "· 1");
    assert.ok(await page.evaluate(() => document.body.classList.contains("vok")));
    assert.equal(await page.locator("#vneed").isVisible(), false);
    assert.match(await page.locator("#vbtn").getAttribute("title"), /DEMO42$/);

    // Signed out, the player goes straight to the password: the user field,
    // focused a moment later, does not take the keyboard away.
    await s.settled();
    await page.locator("#setb").click();
    await page.locator("#logout").click();
    await page.locator("#loginv").waitFor();
    await page.locator("#lp").focus();
    await tick(page, 100);
    assert.equal(await page.evaluate(() => document.activeElement.id), "lp");
  });
});

test("a batch upload of two selected logs shows its progress, the done status and opens the runs page", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST,
    logs: [{ ageMin: 30, place: "Molten Core", bytes: 400000 }, { ageMin: 60, place: "Blackwing Lair", bytes: 400000 },
      { ageMin: 90, place: "Naxxramas" }] }, async (s, page) => {
    await page.locator("#list input:checked").nth(2).waitFor();
    await rowByPlace(page, "Naxxramas").locator("input").uncheck();
    assert.equal(await page.locator("#up").textContent(), "Feltöltés (2)");
    // Every pill text and bar width the rows show, as they change.
    await page.evaluate(() => {
      window.__seen = [];
      new MutationObserver(() => {
        document.querySelectorAll("#list .row").forEach((r) => window.__seen.push(
          [r.querySelector(".pl").textContent, r.querySelector(".pill").textContent, r.querySelector(".bar i").style.width]));
      }).observe(document.getElementById("list"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await s.standin.fault({ path: "/api/upload", kind: "slow", delayMs: 700, count: 2 });
    await page.locator("#up").click();
    await page.locator("#status .spin").waitFor();
    assert.equal(await page.locator("#up").isDisabled(), true);
    assert.equal(await page.locator("#refresh").isDisabled(), true);
    await page.locator("#status", { hasText: "2 / 2 feltöltve – a kimutatások az oldalon készülnek (egy-két perc)." }).waitFor();
    assert.match(await page.locator("#status").getAttribute("class"), /okc/);
    const seen = await page.evaluate(() => window.__seen);
    for (const place of ["Molten Core", "Blackwing Lair"]) {
      const mine = seen.filter((x) => x[0] === place);
      assert.ok(mine.some((x) => /^feltöltés \d+%$/.test(x[1])), `${place} showed "uploading n%"`);
      const widths = [...new Set(mine.map((x) => x[2]))];
      assert.ok(widths.includes("0%") && widths.includes("100%"), `${place} bar moved: ${widths}`);
    }
    assert.ok(!seen.some((x) => x[0] === "Naxxramas" && /feltöltés/.test(x[1])));
    await rowByPlace(page, "Molten Core").locator(".pill", { hasText: "feltöltve ✓" }).waitFor();
    const up = s.callsOf("upload");
    assert.deepEqual(up.map((c) => c.args[0]), [[s.game.names[0], s.game.names[1]]]);
    await until(() => s.driver.openedLinks().length, "the browser is opened");
    assert.deepEqual(s.driver.openedLinks(), [s.standin.origin + "/runs"]);
    // The verification state is asked for again after the upload.
    assert.ok(s.callsOf("verify").filter((c) => c.args[0] === "").length >= 2);
    assert.equal(await page.locator("#up").textContent(), "Feltöltés", "the selection was cleared");
    assert.equal(await rowByPlace(page, "Naxxramas").locator("input").isChecked(), false);
  });
});

test("an upload answered busy says so", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST,
    logs: [{ ageMin: 30, place: "Molten Core" }, { ageMin: 60, place: "Blackwing Lair" }] }, async (s, page) => {
    await page.locator("#list input:checked").nth(1).waitFor();
    // Another run holds the runner: an upload started beside the page.
    await s.standin.fault({ path: "/api/upload", kind: "slow", delayMs: 4000 });
    s.driver.send(JSON.stringify([9001, "upload", [[s.game.names[1]]]]));
    // The runner is taken before its first progress event.
    await until(() => s.events.some((e) => e[0] === "progress" && e[1].state === "up"), "the other run started");
    await page.locator("#up").click();
    await page.locator("#status", { hasText: "Sikertelen feltöltés: már fut egy feltöltés." }).waitFor();
    assert.match(await page.locator("#status").getAttribute("class"), /bad/);
    assert.equal(await page.locator("#up").isDisabled(), false);
  });
});

test("a row unticked by hand stays unticked over later scans", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST,
    logs: [{ ageMin: 30, place: "Molten Core" }, { ageMin: 60, place: "Blackwing Lair" }] }, async (s, page) => {
    await page.locator("#list input:checked").nth(1).waitFor();
    await rowByPlace(page, "Blackwing Lair").locator("input").uncheck();
    const scans = s.callsOf("scan").length;
    await tick(page, 20000);
    await until(() => s.callsOf("scan").length === scans + 1, "the automatic refresh scans");
    await until(async () => (await s.delivered, true), "answers delivered");
    await page.locator("#refresh").click();
    await until(() => s.callsOf("scan").length === scans + 2, "the refresh button scans");
    await s.delivered;
    assert.equal(await rowByPlace(page, "Blackwing Lair").locator("input").isChecked(), false);
    assert.equal(await rowByPlace(page, "Blackwing Lair").locator(".pill").textContent(), "új");
    assert.equal(await rowByPlace(page, "Molten Core").locator("input").isChecked(), true);
    assert.equal(await page.locator("#up").textContent(), "Feltöltés (1)");
  });
});

test("a row that goes from busy to new is ticked by the next automatic scan", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST,
    logs: [{ ageMin: 0.1, place: "Molten Core" }, { ageMin: 60, place: "Blackwing Lair" }] }, async (s, page) => {
    const mc = rowByPlace(page, "Molten Core");
    await mc.locator(".pill", { hasText: "még íródik" }).waitFor();
    assert.equal(await mc.locator("input").isChecked(), false);
    assert.equal(await mc.locator("input").isDisabled(), true);
    assert.match(await mc.getAttribute("title"), /játék még írja/);
    s.game.age(s.game.names[0], 600);
    // No refresh while hidden… then the next tick while visible picks it up.
    await tick(page, 20000);
    await mc.locator(".pill", { hasText: /^új$/ }).waitFor();
    await mc.locator("input:checked").waitFor();
    assert.equal(await mc.locator("input").isDisabled(), false);
  });
});

test("report links only for codes of eight lower-case letters or digits, never on skip rows", async () => {
  const codes = [["ab12cd34", true], ["AB12CD34", false], ["ab12cd3", false], ["ab12cd345", false], ["ab12-d34", false],
    ["zz99yy88", false, { skip: true, training: true }]];
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST,
    logs: codes.map(([code, , extra], i) => ({ ageMin: 30 + 30 * i, session: { code, place: `Place ${i}`, ...(extra || {}) } })) },
  async (s, page) => {
    await page.locator("#list .row").nth(codes.length - 1).waitFor();
    for (const [i, [code, linked]] of codes.entries()) {
      const r = rowByPlace(page, `Place ${i}`);
      assert.equal(await r.locator(".rep").count(), linked ? 1 : 0, `code ${code}`);
      assert.equal(await r.getAttribute("title"), "127.0.0.1:" + new URL(s.standin.origin).port + "/run/" + code);
    }
    const skip = rowByPlace(page, "Place 5");
    assert.match(await skip.getAttribute("class"), /skip/);
    assert.equal(await skip.locator(".pill").textContent(), "kihagyva");
    assert.equal(await skip.locator(".tag.tr").textContent(), "gyakorlás");
    await rowByPlace(page, "Place 0").locator(".rep").click();
    await until(() => s.driver.openedLinks().length, "the browser is opened");
    assert.deepEqual(s.driver.openedLinks(), [s.standin.origin + "/run/ab12cd34"]);
    assert.equal(await rowByPlace(page, "Place 0").locator(".rep").textContent(), "kimutatás ↗");
  });
});

test("automatic upload start and done, then loggedout shows the login with expired", async () => {
  const now = Math.floor(Date.now() / 1000);
  await scenario({ seed: LOGGED_IN_SEED, config: { ...NOT_FIRST, autoUpload: true, autoSince: now - 7200 },
    logs: [{ ageMin: 30, place: "Molten Core" }, { ageMin: 45, place: "Blackwing Lair" }] }, async (s, page) => {
    await page.locator("#list input:checked").nth(1).waitFor();
    assert.equal(await page.locator("#auto").isChecked(), true);
    await s.standin.fault({ path: "/api/upload", kind: "slow", delayMs: 1500, count: 2 });
    s.driver.send("!tick auto");
    await page.locator("#status", { hasText: "Automatikus feltöltés…" }).waitFor();
    assert.equal(await page.locator("#status .spin").count(), 1);
    // The spinner turns, except for people who asked for less motion.
    const spinAnimation = () => page.locator("#status .spin").evaluate((e) => getComputedStyle(e).animationName);
    assert.equal(await spinAnimation(), "spin");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await spinAnimation(), "none");
    await page.emulateMedia({ reducedMotion: "no-preference" });
    assert.equal(await page.locator("#up").isDisabled(), true);
    assert.equal(await page.locator("#list input:not([disabled])").count(), 0, "no tick box while a run goes on");
    await page.locator("#status", { hasText: "Automatikus feltöltés: 2 / 2 feltöltve." }).waitFor();
    assert.match(await page.locator("#status").getAttribute("class"), /okc/);
    await rowByPlace(page, "Molten Core").locator(".pill", { hasText: /^feltöltve/ }).waitFor();
    assert.equal(await page.locator("#up").isDisabled(), false);

    // The key is revoked on the server: the next upload drops it.
    s.game.addLog({ ageMin: 10, place: "Onyxia's Lair" });
    await s.standin.admin("POST", "/_admin/revoke", { user: "Demo" });
    await tick(page, 20000);
    await rowByPlace(page, "Onyxia's Lair").locator("input:checked").waitFor();
    await page.locator("#up").click();
    await page.locator("#loginv").waitFor();
    await page.locator("#lerr", { hasText: "A feltöltési kulcsot a szerver már nem fogadja el" }).waitFor();
    assert.equal(await page.locator("#appv").isVisible(), false);
    assert.equal(await page.locator("#setb").isVisible(), false);
    assert.ok(s.events.some((e) => e[0] === "loggedout"));
  });
});

test("a start that waits for the key check shows a loading line", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST, logs: [{ ageMin: 30, place: "Molten Core" }], clock: false,
    faults: [{ path: "/api/upload", kind: "slow", delayMs: 2500, count: 1 }] }, async (s, page) => {
    const boot = page.locator("#boot");
    assert.equal(await boot.isVisible(), true);
    assert.equal(await boot.textContent(), "Betöltés…");
    assert.equal(await boot.getAttribute("role"), "status");
    assert.equal(await page.locator("#appv").isVisible(), false);
    await page.locator("#appv").waitFor();
    assert.equal(await boot.isVisible(), false);
  });
});

test("Enter sends one login while it runs; then the keyboard is on the main view's first control", async () => {
  await scenario({ seed: LOGGED_IN_SEED, logs: [{ ageMin: 30, place: "Molten Core" }], clock: false,
    faults: [{ path: "/api/login", kind: "slow", delayMs: 1500, count: 1 }] }, async (s, page) => {
    await page.locator("#loginv").waitFor();
    await page.locator("#lu").fill("Demo");
    await page.locator("#lp").fill("demo");
    await page.locator("#lp").focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("Enter");
    await page.locator("#appv").waitFor();
    await rowByPlace(page, "Molten Core").waitFor();
    await s.settled();
    assert.equal(s.callsOf("login").length, 1);
    assert.equal(s.callsOf("scan").length, 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), "browse");
  });
});

test("login, forget and mark clear the upload's progress and the status line", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST, clock: false,
    logs: [{ ageMin: 30, place: "Molten Core" }, { ageMin: 60, place: "Blackwing Lair" }] }, async (s, page) => {
    await page.locator("#list input:checked").nth(1).waitFor();
    await s.settled();
    // A failed upload: an error row and a red status.
    await s.standin.fault({ path: "/api/upload", kind: "status", status: 502, count: 2 });
    await page.locator("#up").click();
    await page.locator("#status", { hasText: "Hiba: HTTP 502" }).waitFor();
    // The batch ends with both logs failed, so neither fault is left over for
    // the next login's requests.
    await until(async () => (await page.locator("#list .pill.s-error").count()) === 2, "both rows failed");
    await s.settled();
    // Signed out and in again: nothing of the old run shows.
    await page.locator("#setb").click();
    await page.locator("#logout").click();
    await page.locator("#loginv").waitFor();
    await page.locator("#lu").fill("Demo");
    await page.locator("#lp").fill("demo");
    await page.locator("#lbtn").click();
    await page.locator("#appv").waitFor();
    await s.settled();
    assert.equal(await page.locator("#status").textContent(), "");
    assert.equal(await page.locator("#list .pill.s-error, #list .why").count(), 0);

    // A good upload, then forget: the rows are new again, without "uploaded ✓".
    await page.locator("#list input:checked").nth(1).waitFor();
    await page.locator("#up").click();
    await page.locator("#status", { hasText: "2 / 2 feltöltve" }).waitFor();
    await s.settled();
    assert.equal(await page.locator("#list .pill.s-done").count(), 2);
    await page.locator("#setb").click();
    await page.locator("#forget").click();
    await page.locator("#status", { hasText: "Első indítás" }).waitFor();
    await s.settled();
    assert.deepEqual(await page.locator("#list .pill").allTextContents(), ["új", "új"]);

    // A failed row, then mark: its progress and the status go.
    await rowByPlace(page, "Molten Core").locator("input").check();
    await s.standin.fault({ path: "/api/upload", kind: "status", status: 502, count: 1 });
    await page.locator("#up").click();
    await page.locator("#status", { hasText: "Hiba: HTTP 502" }).waitFor();
    await s.settled();
    await rowByPlace(page, "Molten Core").locator("input").check();
    await page.locator("#mark").click();
    await rowByPlace(page, "Molten Core").locator(".pill", { hasText: /^feltöltve$/ }).waitFor();
    assert.equal(await page.locator("#status").textContent(), "");
    assert.equal(await page.locator("#list .pill.s-error, #list .why").count(), 0);
  });
});

test("a network error at login: a translated sentence with the library's text after it", async () => {
  for (const lang of ["hu", "en"]) {
    await scenario({ lang, clock: false, logs: [] }, async (s, page) => {
      await page.locator("#loginv").waitFor();
      await s.standin.fault({ path: "/api/login", kind: "cut", count: 10 });
      await page.locator("#lu").fill("Demo");
      await page.locator("#lp").fill("demo");
      await page.locator("#lbtn").click();
      const lerr = page.locator("#lerr bdi");
      await lerr.waitFor();
      const raw = await lerr.textContent();
      assert.match(raw, /^POST https:\/\/127\.0\.0\.1:\d+\/api\/login: /);
      const text = await page.locator("#lerr").textContent();
      const sentence = lang === "hu" ? /^Nem érhető el az oldal: (a kapcsolat megszakadt|a szerver nem fogad kapcsolatot|a szerver tanúsítványa nem fogadható el|hálózati hiba)\. \(/
        : /^Cannot reach the site: (the connection was cut|the server does not accept the connection|the server's certificate cannot be accepted|network error)\. \(/;
      assert.match(text, sentence);
      assert.ok(text.endsWith(`(${raw})`), text);
    });
  }
});

test("expired at start: the login view says so", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: { key: "revoked-key", user: "Demo" }, logs: [] }, async (s, page) => {
    await page.locator("#loginv").waitFor();
    await page.locator("#lerr", { hasText: "A mentett belépés lejárt" }).waitFor();
  });
});

test("offline at start: the saved user, marked offline, with a red dot and no verification request", async () => {
  await scenario({ config: { key: "k1", user: "Demo", server: "https://127.0.0.1:9" }, logs: [{ ageMin: 30, place: "Molten Core" }] },
    async (s, page) => {
      await page.locator("#appv").waitFor();
      assert.equal(await page.locator("#uname").textContent(), "Demo (offline)");
      assert.equal(await page.locator("#udot").getAttribute("class"), "dot off");
      await rowByPlace(page, "Molten Core").waitFor();
      await s.delivered;
      assert.equal(s.callsOf("verify").length, 0);
    });
});

test("verification: the button sends the addon's files and names the verified character", async () => {
  const seed = { accounts: [{ user: "Demo", password: "demo", code: "DEMO42", keys: ["k1"] }] };
  await scenario({ seed, config: NOT_FIRST, logs: [{ ageMin: 30, place: "Molten Core" }],
    verify: { code: "DEMO42", name: "Aldric-Forever", level: 60, class: "PALADIN" } }, async (s, page) => {
    await page.locator("#vsum", { hasText: "· még nincs igazolt karakter" }).waitFor();
    assert.equal(await page.locator("#vneed").isVisible(), true);
    assert.equal(await page.locator("#vcode1").textContent(), "DEMO42");
    assert.equal(await page.locator("#vmore").isVisible(), false);
    await page.locator("#vbtn").click();
    await page.locator("#vstatus", { hasText: "Igazolva: Aldric-Forever" }).waitFor();
    assert.match(await page.locator("#vstatus").getAttribute("class"), /okc/);
    assert.equal(await page.locator("#vchars .chip").textContent(), "✔ Aldric-Forever 60 · PALADIN");
    assert.equal(await page.locator("#vneed").isVisible(), false);
    assert.equal(await page.locator("#vmore").isVisible(), true);
    assert.deepEqual(s.callsOf("verify").map((c) => c.args[0]), ["", "send"]);
  });
});

test("no game folder: the card asks for one; a folder that is not the game's is named in red", async () => {
  const elsewhere = tempDir("not-a-game");
  await scenario({ seed: LOGGED_IN_SEED, config: LOGGED_IN, noGame: true, env: { VALDRAKE_PICK_FOLDER: elsewhere } },
    async (s, page) => {
      await page.locator("#appv").waitFor();
      await page.locator("#wow", { hasText: "Nincs megadva a WoW Forever mappa" }).waitFor();
      assert.match(await page.locator("#wow").getAttribute("class"), /bad/);
      assert.equal(await page.locator("#wowhint").isVisible(), true);
      assert.equal(await page.locator("#list").textContent(), "Nincs megadva a WoW Forever mappa");
      assert.equal(await page.locator("#svinfo").textContent(), "");
      await page.locator("#browse").click();
      await page.locator("#status", { hasText: `(${elsewhere})` }).waitFor();
      assert.match(await page.locator("#status").getAttribute("class"), /bad/);
      assert.match(s.callsOf("browse")[0].args[0], /^Válaszd ki a WoW Forever mappáját/);
    });
});

test("settings dialog: open and close by button, backdrop and Escape; switches; a locked addon folder", async (t) => {
  const toc = (v) => `## Interface: 11200\n## Title: Valdrake\n## Version: ${v}\n`;
  const pkg = zipStored({ "Valdrake/Valdrake.toc": toc("1.5.0"), "Valdrake/Valdrake.lua": "-- addon\n" });
  await scenario({ seed: LOGGED_IN_SEED, config: { ...NOT_FIRST, tray: true },
    logs: [{ ageMin: 30, place: "Molten Core" }],
    updates: { manifest: { addon: { version: "1.5.0", url: "/updates/Valdrake-1.5.0.zip" } }, files: { "Valdrake-1.5.0.zip": pkg } } },
  async (s, page) => {
    const addonDir = path.join(s.game.root, "Interface", "AddOns", "Valdrake");
    fs.mkdirSync(addonDir, { recursive: true });
    fs.writeFileSync(path.join(addonDir, "Valdrake.toc"), toc("1.4.2"));
    await page.locator("#appv").waitFor();
    await rowByPlace(page, "Molten Core").waitFor();
    const dlg = page.locator("#setm");
    const focusIn = () => page.evaluate(() => document.getElementById("setm").contains(document.activeElement));
    const focusId = () => page.evaluate(() => document.activeElement.id);

    assert.equal(await page.locator("#setb").getAttribute("aria-label"), "Beállítások");
    await page.locator("#setb").click();
    await dlg.waitFor();
    assert.ok(await focusIn(), "focus moves into the dialog");
    assert.equal(await page.locator("#setclose").getAttribute("aria-label"), "Bezárás");
    await page.locator("#updtxt", { hasText: "Jelenlegi: 1.0" }).waitFor();
    await page.locator("#addontxt", { hasText: "Telepítve: 1.4.2 · új: 1.5.0" }).waitFor();
    assert.equal(await page.locator("#addoninst").textContent(), "Frissítés");
    assert.equal(await page.locator("#tray").isChecked(), true);
    assert.equal(await page.locator("#autoupd").isChecked(), true);
    await page.locator("#setclose").click();
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await focusId(), "setb", "focus returns to the settings button");

    await page.keyboard.press("Enter");  // the settings button has the focus
    await dlg.waitFor();
    await page.mouse.click(5, 5);  // the backdrop
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await focusId(), "setb");

    await page.locator("#setb").click();
    await dlg.waitFor();
    // Keyboard: the focused control shows a ring, and Tab stays inside the open dialog.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "solid");
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => document.activeElement === document.body ||
        document.getElementById("setm").contains(document.activeElement)), "Tab never leaves the dialog for the page");
    }
    await page.keyboard.press("Escape");
    await dlg.waitFor({ state: "hidden" });
    assert.equal(await focusId(), "setb");

    // The switches follow the answers: tray off, then autostart on, which brings the tray back on.
    await page.locator("#setb").click();
    await page.locator("#tray").click();
    const checked = (id) => page.evaluate((i) => document.getElementById(i).checked, id);
    await until(async () => s.callsOf("setTray").length === 1 && (await s.delivered, !(await checked("tray"))), "tray goes off");
    await page.locator("#autostart").click();
    await until(async () => s.callsOf("setAutostart").length === 1 && (await s.delivered,
      (await checked("autostart")) && (await checked("tray"))), "autostart on, and the tray with it");
    assert.deepEqual(s.callsOf("setTray").map((c) => c.args), [["0"]]);
    assert.deepEqual(s.callsOf("setAutostart").map((c) => c.args), [["1"]]);

    // The automatic-upload switch and the update switches send flags.
    await page.locator("#auto").click();
    await page.locator("#addonupd").click();
    await until(() => s.callsOf("setUpd").length === 1, "setUpd sent");
    assert.deepEqual(s.callsOf("setAuto").map((c) => c.args), [["1"]]);
    assert.deepEqual(s.callsOf("setUpd").map((c) => c.args), [["addon", "0"]]);

    // The old addon folder cannot be moved away.
    let held = false;
    try { execFileSync("chattr", ["+i", addonDir], { stdio: "ignore" }); held = true; } catch { /* not here */ }
    if (!held) {
      t.diagnostic("cannot hold a folder here: the locked case is not checked");
    } else {
      try {
        await page.locator("#addoninst").click();
        const note = page.locator("#addontxt .ubad");
        await note.waitFor();
        assert.equal(await note.textContent(), "Nem sikerült: a régi addon-mappa nem cserélhető vagy törölhető (fut a játék és zárolja? Lépj ki a játékból, és próbáld újra).");
        assert.equal(await page.locator("#addoninst").textContent(), "Frissítés");
        assert.equal(await page.locator("#addoninst").isDisabled(), false);
      } finally {
        execFileSync("chattr", ["-i", addonDir], { stdio: "ignore" });
      }
    }
    await page.keyboard.press("Escape");
    await dlg.waitFor({ state: "hidden" });

    // A background addon update sends "updinfo": the page stays as it is.
    const snapshot = () => page.evaluate(() => document.body.innerHTML);
    const beforeHtml = await snapshot();
    const eventsBefore = s.events.length;
    s.driver.send(JSON.stringify([9002, "setUpd", ["addon", "1"]]));
    s.driver.send("!wait");
    s.driver.send("!tick update");
    await until(() => s.events.slice(eventsBefore).some((e) => e[0] === "updinfo"), "the update pass sends updinfo");
    await s.delivered;
    assert.equal(await snapshot(), beforeHtml);
  });
});

test("English: texts from EN, and a key missing from EN shows the Hungarian text", async () => {
  const html = pageHtml();
  const without = rehash(html.replace(/^ {4}refresh: "Refresh",\n/m, ""));
  assert.notEqual(without, html, "the refresh key was taken out");
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST, lang: "en", html: without,
    logs: [{ ageMin: 30, place: "Molten Core", kills: 1 }, { ageMin: 60, session: { code: "ab12cd34", place: "Naxxramas" } }] },
  async (s, page) => {
    await page.locator("#appv").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.locator("#refresh").textContent(), "Frissítés");
    await rowByPlace(page, "Molten Core").waitFor();
    assert.equal(await page.locator("#up").textContent(), "Upload (2)");
    assert.equal(await page.locator("#site").textContent(), "Open the website ↗");
    assert.equal(await rowByPlace(page, "Molten Core").locator(".meta").textContent(), `${s.game.names[0]} · 1 boss killed`);
    assert.equal(await rowByPlace(page, "Molten Core").locator(".pill").textContent(), "new");
    assert.equal(await rowByPlace(page, "Naxxramas").locator(".rep").textContent(), "report ↗");
    assert.equal(await page.locator("#mark").getAttribute("title"), "Mark the selected logs as already uploaded without sending them");
    assert.equal(await page.locator("#setb").getAttribute("title"), "Settings");
  });
});

test("markup from the native side shows as text and runs nothing", async () => {
  const evil = "<img src=x onerror=window.__pwned=1>";
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST, logs: [{ ageMin: 30, place: evil }] }, async (s, page) => {
    const r = page.locator("#list .row").first();
    await r.waitFor();
    assert.equal(await r.locator(".pl").textContent(), evil);
    // The tick box is named by place, date and file.
    assert.equal(await r.locator("input").getAttribute("aria-label"),
      `${evil}, ${await r.locator(".tm").textContent()}, ${s.game.names[0]}`);
    // A server error holding markup.
    await s.standin.fault({ path: "/api/upload", kind: "status", status: 200, contentType: "application/json",
      body: JSON.stringify({ ok: false, error: "<b id=injected>x</b><img src=x onerror=window.__pwned=2>" }) });
    await page.locator("#up").click();
    await page.locator("#status", { hasText: "Hiba: " }).waitFor();
    assert.match(await page.locator("#status").textContent(), /<b id=injected>x<\/b><img src=x onerror=window.__pwned=2>/);
    assert.equal(await page.locator("#list img, #status img, #injected, #status b").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("a dropped file or link changes nothing", async () => {
  await scenario({ seed: LOGGED_IN_SEED, config: NOT_FIRST, logs: [{ ageMin: 30, place: "Molten Core" }] }, async (s, page) => {
    await rowByPlace(page, "Molten Core").waitFor();
    // A late answer (verification, update info) would change the page on its own.
    await s.settled();
    const before = await page.evaluate(() => document.body.innerHTML);
    const handled = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["<script>x</script>"], "evil.html", { type: "text/html" }));
      dt.setData("text/uri-list", "https://example.invalid/");
      const out = [];
      for (const type of ["dragenter", "dragover", "drop"]) {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
        document.querySelector("#list").dispatchEvent(e);
        out.push([type, e.defaultPrevented]);
      }
      return out;
    });
    assert.deepEqual(handled.filter(([t]) => t !== "dragenter"), [["dragover", true], ["drop", true]]);
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);
    assert.equal(page.url(), "about:blank");
  });
});

test("every text key the page uses is in EN, and every update error code has its message", () => {
  const html = pageHtml();
  const en = html.slice(html.indexOf("var EN = {"), html.indexOf("\n  };", html.indexOf("var EN = {")));
  const enKeys = [...en.matchAll(/^ {4}(\w+): /gm)].map((m) => m[1]);
  const fnKeys = [...en.matchAll(/^ {4}(\w+): function/gm)].map((m) => m[1]);
  assert.equal(enKeys.length, 107);
  assert.equal(new Set(enKeys).size, 107);
  assert.deepEqual(fnKeys.sort(), ["autodone", "donex", "kills"]);
  // The upkeep sections keep their English in a block of their own, merged into EN.
  const upStart = html.indexOf("var EN_UPKEEP = {");
  const upKeys = [...html.slice(upStart, html.indexOf("\n  };", upStart)).matchAll(/^ {4}(\w+): /gm)].map((m) => m[1]);
  assert.equal(new Set(upKeys).size, upKeys.length);
  assert.ok(upKeys.every((k) => !enKeys.includes(k)), "no upkeep key overrides one of EN");
  enKeys.push(...upKeys);
  const used = new Set([...html.matchAll(/data-t="(\w+)"/g), ...html.matchAll(/\bT\("(\w+)"/g)].map((m) => m[1]));
  const table = [...used].sort().map((k) => [k, enKeys.includes(k)]);
  assert.deepEqual(table.filter(([, ok]) => !ok), [], "keys used but missing from EN");
  assert.deepEqual(enKeys.filter((k) => !used.has(k)), [], "EN keys the page never uses");
  const packages = fs.readFileSync(path.join(SRC, "update/packages.cpp"), "utf8");
  const uiErrorBody = packages.slice(packages.indexOf("std::string uiError"));
  const codes = [...uiErrorBody.matchAll(/&errs::(\w+)/g)].map((m) => m[1]);
  assert.equal(codes.length, 10);
  for (const code of codes) {
    assert.ok(enKeys.includes("uerr_" + code), `EN has uerr_${code}`);
    assert.match(html, new RegExp(`\\b${code}: function \\(\\) \\{ return T\\("uerr_${code}", "[^"]+"\\); \\}`), `uerr has ${code}`);
  }
});

test("the document is self-contained: inline style and script, a strict policy, nothing fetched", () => {
  const html = pageHtml();
  // The one script is allowed by its hash, put in at build time.
  const script = html.slice(html.indexOf("<script>") + 8, html.lastIndexOf("</script>"));
  assert.equal(html.split("<script").length, 2, "one script element");
  const hash = crypto.createHash("sha256").update(script, "utf8").digest("base64");
  assert.match(html, new RegExp(`<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-${hash.replace(/[+/]/g, "\\$&")}'; img-src data:; base-uri 'none'; form-action 'none'">`));
  assert.doesNotMatch(html, /script-src[^;]*unsafe-inline/);
  assert.doesNotMatch(html, /\son[a-z]+=/i, "no inline handler");
  assert.doesNotMatch(html, /<(link|iframe|img|object|embed)\b/i);
  assert.doesNotMatch(html, /\bsrc=|@import|url\(/i);
  assert.doesNotMatch(html, /https?:\/\/(?!www\.w3\.org)/);
  assert.match(html, /<title>Valdrake Uploader<\/title>/);
  assert.equal(fs.readFileSync(path.join(SRC, "ui/index.html"), "utf8").replace("PAGE_SCRIPT_SHA256", hash), html,
    "--page prints the embedded document");
});
