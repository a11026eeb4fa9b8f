// The loader page in a real browser, behind the rendered init script, with the probe of the
// production application answered, failed or held by the fixture server, and time under a
// fake clock where the test is about timers.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import {
  APP_ORIGIN,
  LOADER_URL,
  PRODUCTION_URL,
  answer,
  fail,
  hold,
  initScript,
  launchBrowser,
  newContext,
  screenshotPath,
  startServer,
} from "./lib/harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser(server);
});
after(async () => {
  await browser?.close();
  await server?.close();
});
// Every context a test opened is closed after it, passed or failed, so that no page of one
// test can probe during the next.
const open = [];
afterEach(async () => {
  for (const context of open.splice(0)) await context.close();
});

// Opens a new context for the loader page. `start` is RENDERED for the rendered init script,
// null for no start global at all, or a text that a plain definition of the global gets;
// `clock` installs the fake clock first. Every call of fetch is counted in
// window.__fetches, synchronously.
const RENDERED = Symbol("rendered init script");
async function openLoader({ probe, start = RENDERED, clock = false } = {}) {
  server.reset(probe);
  const context = await newContext(browser, { viewport: { width: 800, height: 600 } });
  open.push(context);
  if (start === RENDERED) {
    await context.addInitScript({ content: initScript() });
  } else if (start !== null) {
    await context.addInitScript((value) => {
      Object.defineProperty(window, "__VANTLE_DESKTOP_START__", { value });
    }, start);
  }
  await context.addInitScript(() => {
    const realFetch = window.fetch;
    window.__fetches = [];
    window.fetch = function (input, init) {
      window.__fetches.push({ url: String(input), method: init?.method, mode: init?.mode, cache: init?.cache });
      return realFetch.call(this, input, init);
    };
  });
  const page = await context.newPage();
  if (clock) {
    // Installed, the fake clock still runs on its own; paused, timers fire only in runFor.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  return { context, page };
}

const loading = (page) => page.locator("#loading");
const offline = (page) => page.locator("#offline");
const fetchCount = (page) => page.evaluate(() => window.__fetches.length);

async function expectView(page, view) {
  await (view === "loading" ? loading(page) : offline(page)).waitFor({ state: "visible" });
  const hidden = await page.evaluate(() => ({
    loading: document.getElementById("loading").hidden,
    offline: document.getElementById("offline").hidden,
  }));
  assert.deepEqual(hidden, { loading: view !== "loading", offline: view !== "offline" });
}

// Waits for the offline view and for the probe that led to it to have failed.
async function goOffline(page) {
  await page.goto(LOADER_URL);
  await expectView(page, "offline");
}

describe("loader page", () => {
  test("the page: structure, texts and palette", async () => {
    const held = hold();
    const { page } = await openLoader({ probe: held });
    await page.goto(LOADER_URL);
    const facts = await page.evaluate(() => {
      const $ = (s) => document.querySelector(s);
      const style = (s, p) => getComputedStyle($(s)).getPropertyValue(p);
      const svg = $("main > svg");
      const path = svg.querySelectorAll("path");
      // Own globals of the page beyond those of an empty document of the same origin.
      const frame = document.createElement("iframe");
      document.body.append(frame);
      const baseline = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      const extra = Object.getOwnPropertyNames(window).filter((n) => !baseline.has(n) && !/^\d+$/.test(n));
      frame.remove();
      return {
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: $('meta[name="viewport"]').content,
        title: document.title,
        order: [...document.body.children].map((e) => e.tagName + (e.id ? "#" + e.id : "")),
        main: [...$("main").children].map((e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "")),
        loading: [...$("#loading").children].map((e) => e.tagName.toLowerCase()),
        offline: [...$("#offline").children].map((e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "")),
        live: [$("#loading").getAttribute("aria-live"), $("#offline").getAttribute("aria-live")],
        hiddenAtFirst: [$("#loading").hidden, $("#offline").hidden],
        ariaHidden: [svg.getAttribute("aria-hidden"), $(".spinner").getAttribute("aria-hidden")],
        logo: {
          size: [svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")],
          paths: path.length,
          stroke: [path[0].getAttribute("fill"), path[0].getAttribute("stroke"), path[0].getAttribute("stroke-width")],
        },
        texts: [$("#loading p").textContent, $("#offline h1").textContent, $("#offline p").textContent, $("#retry").textContent],
        buttonType: $("#retry").type,
        extraGlobals: extra,
        styles: [
          ["body", "background-color"],
          ["body", "color"],
          ["body", "font-family"],
          ["body", "user-select"],
          ["body", "display"],
          ["body", "margin-top"],
          ["main", "max-width"],
          ["main", "padding-left"],
          ["main", "text-align"],
          ["main > svg", "display"],
          ["main > svg", "margin-bottom"],
          ["#loading p", "font-size"],
          ["#loading p", "color"],
          ["#loading p", "margin-bottom"],
          ["#offline p", "margin-bottom"],
          ["#offline p", "line-height"],
          ["#offline h1", "font-size"],
          ["#offline h1", "font-weight"],
          ["#offline h1", "margin-bottom"],
          [".spinner", "width"],
          [".spinner", "border-top-color"],
          [".spinner", "border-left-color"],
          [".spinner", "border-left-width"],
          [".spinner", "border-top-left-radius"],
          [".spinner", "margin-bottom"],
          [".spinner", "animation-duration"],
          [".spinner", "animation-timing-function"],
          [".spinner", "animation-iteration-count"],
          ["#retry", "background-color"],
          ["#retry", "color"],
          ["#retry", "padding"],
          ["#retry", "border-top-style"],
          ["#retry", "border-top-left-radius"],
          ["#retry", "font-size"],
          ["#retry", "font-weight"],
          ["#retry", "cursor"],
        ].map(([s, p]) => `${s} ${p}: ${style(s, p)}`),
      };
    });
    assert.deepEqual(facts, {
      lang: "es",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1",
      title: "Vantle",
      order: ["MAIN", "SCRIPT"],
      main: ["svg", "section#loading", "section#offline"],
      loading: ["div", "p"],
      offline: ["h1", "p", "button#retry"],
      live: ["polite", "assertive"],
      hiddenAtFirst: [false, true],
      ariaHidden: ["true", "true"],
      logo: { size: ["40", "40", "0 0 32 32"], paths: 1, stroke: ["none", "#fafafa", "1.5"] },
      texts: [
        "Conectando con Vantle…",
        "Sin conexión",
        `No se pudo conectar con ${new URL(PRODUCTION_URL).host}. Revisa tu conexión a internet.`,
        "Reintentar",
      ],
      buttonType: "button",
      extraGlobals: ["__VANTLE_DESKTOP_START__"],
      styles: [
        "body background-color: rgb(10, 10, 10)",
        "body color: rgb(250, 250, 250)",
        'body font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", sans-serif',
        "body user-select: none",
        "body display: grid",
        "body margin-top: 0px",
        "main max-width: 360px",
        "main padding-left: 24px",
        "main text-align: center",
        "main > svg display: block",
        "main > svg margin-bottom: 20px",
        "#loading p font-size: 14px",
        "#loading p color: rgb(161, 161, 170)",
        "#loading p margin-bottom: 0px",
        "#offline p margin-bottom: 24px",
        "#offline p line-height: 21px",
        "#offline h1 font-size: 20px",
        "#offline h1 font-weight: 600",
        "#offline h1 margin-bottom: 8px",
        ".spinner width: 24px",
        ".spinner border-top-color: rgb(76, 152, 253)",
        ".spinner border-left-color: rgb(39, 39, 42)",
        ".spinner border-left-width: 2px",
        ".spinner border-top-left-radius: 50%",
        ".spinner margin-bottom: 16px",
        ".spinner animation-duration: 0.7s",
        ".spinner animation-timing-function: linear",
        ".spinner animation-iteration-count: infinite",
        "#retry background-color: rgb(76, 152, 253)",
        "#retry color: rgb(10, 10, 10)",
        "#retry padding: 10px 20px",
        "#retry border-top-style: none",
        "#retry border-top-left-radius: 8px",
        "#retry font-size: 14px",
        "#retry font-weight: 600",
        "#retry cursor: pointer",
      ],
    });
  });

  test("the waiting view while the probe runs", async () => {
    const held = hold();
    const { page } = await openLoader({ probe: held });
    await page.goto(LOADER_URL);
    await expectView(page, "loading");
    await server.waitForProbes(1);
    assert.deepEqual(
      server.probes.map((p) => [p.host, p.url, p.method, p.headers["sec-fetch-mode"]]),
      [[new URL(APP_ORIGIN).host, "/favicon.ico", "HEAD", "no-cors"]]
    );
    assert.deepEqual(await page.evaluate(() => window.__fetches), [
      { url: `${APP_ORIGIN}/favicon.ico`, method: "HEAD", mode: "no-cors", cache: "no-store" },
    ]);
    await page.screenshot({ path: screenshotPath("loader-waiting.png"), animations: "disabled" });
    held.release(fail);
  });

  test("any answer to the probe leads to the start URL without a history entry", async () => {
    // One context, and a new page with its own history for each status.
    const { context } = await openLoader();
    for (const status of [200, 204, 301, 404, 500, 503]) {
      server.reset(answer(status));
      const page = await context.newPage();
      await page.goto(LOADER_URL);
      await page.waitForURL(PRODUCTION_URL);
      // Playwright's first page starts on about:blank: one entry before the loader's own.
      assert.equal(await page.evaluate(() => history.length), 2, `status ${status}`);
      await page.goBack();
      assert.equal(page.url(), "about:blank", `status ${status}: going back skips the loader page`);
      // One probe, answered: the offline view never had a reason to show.
      assert.equal(server.probes.length, 1, `status ${status}`);
    }
  });

  test("the start URL comes from the global, or from the page's own copy when absent or empty", async () => {
    const elsewhere = "https://staging.vantle.test/page/inicio?x=1#y";
    const cases = [
      { name: "rendered init script", start: RENDERED, target: PRODUCTION_URL },
      { name: "no global", start: null, target: PRODUCTION_URL },
      { name: "empty global", start: "", target: PRODUCTION_URL },
      { name: "other address", start: elsewhere, target: elsewhere },
    ];
    for (const c of cases) {
      const { page } = await openLoader({ start: c.start });
      await page.goto(LOADER_URL);
      await page.waitForURL(c.target);
      assert.deepEqual(
        server.probes.map((p) => `https://${p.host}${p.url}`),
        [new URL("/favicon.ico", c.target).href],
        c.name
      );
    }
  });

  test("a failed probe shows the offline view with the focus on Reintentar", async () => {
    const { page } = await openLoader({ probe: fail });
    await goOffline(page);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "retry");
    // Keyboard focus shows the outline of the focused button.
    await page.keyboard.press("Shift");
    assert.equal(
      await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById("retry"));
        return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
      }),
      "solid 2px rgb(250, 250, 250) 2px"
    );
    await page.screenshot({ path: screenshotPath("loader-offline.png") });
  });

  test('opened with "?sin-conexion" it starts on the offline view and tries again after 15000 ms', async () => {
    const { page } = await openLoader({ probe: answer(204), clock: true });
    await page.goto(`${LOADER_URL}?sin-conexion`);
    await expectView(page, "offline");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "retry");
    assert.equal(await fetchCount(page), 0);
    await page.clock.runFor(14999);
    assert.equal(await fetchCount(page), 0);
    await page.clock.runFor(1);
    await page.waitForURL(PRODUCTION_URL);
    assert.equal(server.probes.length, 1);
  });

  test("a probe unanswered for 8000 ms counts as unreachable", async () => {
    const held = hold();
    const { page } = await openLoader({ probe: held, clock: true });
    await page.goto(LOADER_URL);
    await expectView(page, "loading");
    await page.clock.runFor(7999);
    await expectView(page, "loading");
    await page.clock.runFor(1);
    await expectView(page, "offline");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "retry");
    await server.waitForProbes(1);
    assert.equal(server.probes.length, 1);
    held.release(answer(200));
  });

  test("after a failure the page tries again every 15000 ms", async () => {
    const { page } = await openLoader({ probe: fail, clock: true });
    await goOffline(page);
    await page.clock.runFor(14999);
    assert.equal(await fetchCount(page), 1);
    await expectView(page, "offline");
    await page.clock.runFor(1);
    assert.equal(await fetchCount(page), 2);
    await expectView(page, "offline");
    // The next automatic try, now answered, leaves for the application.
    server.probe = answer(200);
    await page.clock.runFor(15000);
    await page.waitForURL(PRODUCTION_URL);
  });

  test('the "online" event checks at once, without waiting for the retry', async () => {
    const { context, page } = await openLoader({ probe: fail, clock: true });
    await goOffline(page);
    server.probe = answer(204);
    // Going offline and back makes the browser fire "online" on the window.
    await context.setOffline(true);
    await context.setOffline(false);
    await page.waitForURL(PRODUCTION_URL);
    assert.equal(server.probes.length, 2);
  });

  test("a press during a check is ignored; a press during the wait replaces the pending retry", async () => {
    const held = hold();
    const { page } = await openLoader({ probe: fail, clock: true });
    await goOffline(page);
    await page.clock.runFor(10000);

    // Pressing during the wait starts one check at once, which stays pending.
    server.probe = held;
    await page.click("#retry");
    assert.equal(await fetchCount(page), 2);
    await expectView(page, "loading");

    // While it runs, neither the button nor an "online" event starts another.
    await page.evaluate(() => {
      document.getElementById("retry").click();
      window.dispatchEvent(new Event("online"));
    });
    assert.equal(await fetchCount(page), 2);

    await server.waitForProbes(2);
    held.release(fail);
    await expectView(page, "offline");
    server.probe = fail;
    // The automatic retry of the first failure (due at 15000 ms) was cancelled...
    await page.clock.runFor(5000);
    assert.equal(await fetchCount(page), 2);
    // ...and the new one comes 15000 ms after the second failure.
    await page.clock.runFor(9999);
    assert.equal(await fetchCount(page), 2);
    await page.clock.runFor(1);
    assert.equal(await fetchCount(page), 3);
  });

  test("the spinner turns every 0.7 s, or every 2 s under reduced motion", async () => {
    for (const [reducedMotion, duration] of [
      ["no-preference", "0.7s"],
      ["reduce", "2s"],
    ]) {
      const held = hold();
      const { page } = await openLoader({ probe: held });
      await page.emulateMedia({ reducedMotion });
      await page.goto(LOADER_URL);
      const animation = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector(".spinner"));
        return `${s.animationName} ${s.animationDuration} ${s.animationTimingFunction} ${s.animationIterationCount}`;
      });
      assert.equal(animation, `spin ${duration} linear infinite`, reducedMotion);
      held.release(fail);
    }
  });
});
