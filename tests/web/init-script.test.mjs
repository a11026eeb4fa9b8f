// The rendered init script in a real browser: its two globals and its click rules.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  APP_ORIGIN,
  LOCAL_HOST,
  PRODUCTION_URL,
  initScript,
  launchBrowser,
  newContext,
  startServer,
} from "./lib/harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser(server);
});
after(async () => {
  await shared?.context.close();
  await browser?.close();
  await server?.close();
});

// One context for the whole file: the init script, then a recorder that runs after the
// script's own click listener: it notes whether the click was prevented and then stops any
// navigation, so that an ignored click cannot take the page away. window.open only records
// its call. Both run afresh in every document.
let shared;
async function openPage(url) {
  if (!shared) {
    const context = await newContext(browser);
    await context.addInitScript({ content: initScript() });
    await context.addInitScript(() => {
      window.__opened = [];
      window.open = (...args) => {
        window.__opened.push(args);
        return null;
      };
      window.__clicks = [];
      for (const type of ["click", "auxclick"]) {
        window.addEventListener(type, (event) => {
          window.__clicks.push({ type, button: event.button, prevented: event.defaultPrevented });
          event.preventDefault();
        });
      }
    });
    shared = { context, page: await context.newPage() };
  }
  await shared.page.goto(url);
  return shared;
}

// The attributes of a window property as the page sees them.
function describeGlobal(page, name) {
  return page.evaluate((key) => {
    const d = Object.getOwnPropertyDescriptor(window, key);
    if (!d) return null;
    return {
      value: d.value,
      writable: d.writable,
      enumerable: d.enumerable,
      configurable: d.configurable,
      frozen: typeof d.value === "object" ? Object.isFrozen(d.value) : null,
      inKeys: Object.keys(window).includes(key),
    };
  }, name);
}

// Tries every way a page script could change a global; answers what the global holds after.
function tamperWith(page, name) {
  return page.evaluate((key) => {
    const errors = [];
    const attempt = (label, fn) => {
      try {
        fn();
      } catch (error) {
        errors.push(`${label}: ${error.constructor.name}`);
      }
    };
    attempt("assign", () => {
      window[key] = "cambiado";
    });
    attempt("delete", () => {
      if (!delete window[key]) throw new TypeError("not deleted");
    });
    attempt("redefine", () => Object.defineProperty(window, key, { value: "otro" }));
    const value = window[key];
    if (value && typeof value === "object") {
      attempt("member", () => {
        "use strict";
        value.os = "otro";
      });
      attempt("new member", () => {
        "use strict";
        value.extra = 1;
      });
    }
    return { value: window[key], errors };
  }, name);
}

describe("globals", () => {
  const desktop = { arch: "x86_64", os: "linux", version: "0.5.0" };

  test("application pages get a frozen, read-only, hidden __VANTLE_DESKTOP__ and no start URL", async () => {
    for (const url of [PRODUCTION_URL, `${APP_ORIGIN}/page/settings?tab=1#about`]) {
      const { page } = await openPage(url);
      assert.deepEqual(await describeGlobal(page, "__VANTLE_DESKTOP__"), {
        value: desktop,
        writable: false,
        enumerable: false,
        configurable: false,
        frozen: true,
        inKeys: false,
      });
      assert.equal(await describeGlobal(page, "__VANTLE_DESKTOP_START__"), null);
      const after = await tamperWith(page, "__VANTLE_DESKTOP__");
      assert.deepEqual(after.value, desktop);
      // Strict-mode writes to frozen members and to the non-writable global throw.
      assert.deepEqual(after.errors, [
        "delete: TypeError",
        "redefine: TypeError",
        "member: TypeError",
        "new member: TypeError",
      ]);
    }
  });

  test("the loader page's host gets __VANTLE_DESKTOP_START__ and not __VANTLE_DESKTOP__", async () => {
    for (const url of [`http://${LOCAL_HOST}/page/blank`, `https://${LOCAL_HOST}/page/blank`]) {
      const { page } = await openPage(url);
      assert.deepEqual(await describeGlobal(page, "__VANTLE_DESKTOP_START__"), {
        value: PRODUCTION_URL,
        writable: false,
        enumerable: false,
        configurable: false,
        frozen: null,
        inKeys: false,
      });
      assert.equal(await describeGlobal(page, "__VANTLE_DESKTOP__"), null);
      const after = await tamperWith(page, "__VANTLE_DESKTOP_START__");
      assert.equal(after.value, PRODUCTION_URL, url);
    }
  });

  test("running the script again in the same document keeps the first values", async () => {
    const { page } = await openPage(PRODUCTION_URL);
    const error = await page.evaluate((script) => {
      try {
        (0, eval)(script);
        return null;
      } catch (e) {
        return String(e);
      }
    }, initScript());
    assert.equal(error, null);
    assert.deepEqual((await describeGlobal(page, "__VANTLE_DESKTOP__")).value, desktop);
  });

  test("other sites, sign-in pages among them, get neither global", async () => {
    const others = [
      "https://github.com/page/login",
      "https://accounts.google.com/page/signin",
      "https://login.microsoftonline.com/page/common",
      `http://${new URL(APP_ORIGIN).host}/page/app`, // the same host over http is another origin
      `${APP_ORIGIN}:8443/page/app`,
      `${server.base}/page/other`,
    ];
    for (const url of others) {
      const { page } = await openPage(url);
      const found = await page.evaluate(() =>
        ["__VANTLE_DESKTOP__", "__VANTLE_DESKTOP_START__"].filter((k) => k in window)
      );
      assert.deepEqual(found, [], url);
    }
  });

  // Chromium cannot load a page under the shell's own scheme, nor one whose address does
  // not parse; the script runs there against a stand-in window that carries such an address.
  test("the local scheme and an unparsable address, against a stand-in window", async () => {
    const { page } = await openPage(`${server.base}/page/blank`);
    const results = await page.evaluate(
      ({ script, hrefs }) =>
        hrefs.map((href) => {
          const fake = { location: { href }, listeners: [] };
          fake.addEventListener = (type) => fake.listeners.push(type);
          new Function("window", script)(fake);
          return {
            href,
            start: Object.getOwnPropertyDescriptor(fake, "__VANTLE_DESKTOP_START__")?.value ?? null,
            desktop: "__VANTLE_DESKTOP__" in fake,
            listeners: fake.listeners,
          };
        }),
      { script: initScript(), hrefs: ["vantle://vantle.localhost/index.html", "vantle://otro/x", "no es una URL"] }
    );
    assert.deepEqual(results, [
      { href: "vantle://vantle.localhost/index.html", start: PRODUCTION_URL, desktop: false, listeners: [] },
      { href: "vantle://otro/x", start: PRODUCTION_URL, desktop: false, listeners: [] },
      { href: "no es una URL", start: null, desktop: false, listeners: [] },
    ]);
  });
});

describe("clicks on application pages", () => {
  let page;
  before(async () => {
    ({ page } = await openPage(PRODUCTION_URL));
  });

  // Puts one link (or other element) in the page, clicks it, and reports what happened.
  async function clickOn(html, { selector = "#probe", how = "mouse", button = "left", modifiers = [] } = {}) {
    await page.evaluate((markup) => {
      window.__opened.length = 0;
      window.__clicks.length = 0;
      document.getElementById("stage")?.remove();
      const stage = document.createElement("div");
      stage.id = "stage";
      stage.innerHTML = markup;
      document.body.append(stage);
    }, html);
    if (how === "mouse") {
      await page.click(selector, { button, modifiers });
    } else {
      // A synthetic click with a given button: Chromium sends no "click" for these itself.
      await page.evaluate(
        ({ sel, b }) =>
          document
            .querySelector(sel)
            .dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: b })),
        { sel: selector, b: button }
      );
    }
    const result = await page.evaluate(() => ({ opened: window.__opened.slice(), clicks: window.__clicks.slice() }));
    assert.equal(page.url(), PRODUCTION_URL, "the window stays where it is");
    return result;
  }

  test("a plain left click on a link to another site goes to window.open, and the window stays", async () => {
    const cases = [
      { name: "https link", html: '<a id="probe" href="https://example.org/a?b=1#c">x</a>', url: "https://example.org/a?b=1#c" },
      { name: "http link", html: '<a id="probe" href="http://example.org/">x</a>', url: "http://example.org/" },
      { name: 'target "_self"', html: '<a id="probe" target="_self" href="https://example.org/s">x</a>', url: "https://example.org/s" },
      { name: "empty target", html: '<a id="probe" target="" href="https://example.org/e">x</a>', url: "https://example.org/e" },
      {
        name: "text inside the link",
        html: '<a href="https://example.org/t"><span><b id="probe">texto</b></span></a>',
        url: "https://example.org/t",
      },
      {
        name: "the application host over http",
        html: `<a id="probe" href="http://${new URL(APP_ORIGIN).host}/x">x</a>`,
        url: `http://${new URL(APP_ORIGIN).host}/x`,
      },
      { name: "the application host on another port", html: `<a id="probe" href="${APP_ORIGIN}:444/x">x</a>`, url: `${APP_ORIGIN}:444/x` },
      { name: "sign-in page", html: '<a id="probe" href="https://github.com/login">x</a>', url: "https://github.com/login" },
      { name: "upper-case address", html: '<a id="probe" href="HTTPS://EXAMPLE.ORG/Up">x</a>', url: "https://example.org/Up" },
    ];
    for (const c of cases) {
      const { opened, clicks } = await clickOn(c.html);
      assert.deepEqual(opened, [[c.url, "_blank", "noopener"]], c.name);
      assert.deepEqual(clicks, [{ type: "click", button: 0, prevented: true }], c.name);
    }
  });

  test("clicks the script leaves alone", async () => {
    const external = '<a id="probe" href="https://example.org/x">x</a>';
    const cases = [
      { name: "middle button", html: external, button: "middle" },
      { name: "right button", html: external, button: "right" },
      { name: "synthetic middle click", html: external, how: "event", button: 1 },
      { name: "synthetic right click", html: external, how: "event", button: 2 },
      ...["Control", "Shift", "Alt", "Meta"].map((key) => ({ name: `${key} held`, html: external, modifiers: [key] })),
      {
        name: "already prevented by the page",
        html: '<a id="probe" href="https://example.org/x" onclick="event.preventDefault()">x</a>',
        pagePrevented: true,
      },
      { name: "download attribute", html: '<a id="probe" download href="https://example.org/f.zip">x</a>' },
      { name: 'target "_blank"', html: '<a id="probe" target="_blank" href="https://example.org/x">x</a>' },
      { name: 'target "_top"', html: '<a id="probe" target="_top" href="https://example.org/x">x</a>' },
      { name: "named target", html: '<a id="probe" target="otra" href="https://example.org/x">x</a>' },
      { name: "link to the application", html: `<a id="probe" href="${APP_ORIGIN}/settings">x</a>` },
      { name: "relative link", html: '<a id="probe" href="/settings">x</a>' },
      { name: "mailto link", html: '<a id="probe" href="mailto:ayuda@example.org">x</a>' },
      { name: "tel link", html: '<a id="probe" href="tel:+34600000000">x</a>' },
      { name: "ftp link", html: '<a id="probe" href="ftp://example.org/f">x</a>' },
      { name: "link without href", html: '<a id="probe">x</a>' },
      { name: "not a link", html: '<p id="probe">texto</p>' },
    ];
    for (const c of cases) {
      const { opened, clicks } = await clickOn(c.html, c);
      assert.deepEqual(opened, [], c.name);
      // The click did reach the page, and the script did not prevent it.
      assert.ok(clicks.length >= 1, `${c.name}: no click reached the page`);
      for (const click of clicks) assert.equal(click.prevented, c.pagePrevented === true, c.name);
    }
  });
});

describe("clicks on other sites", () => {
  test("are untouched, sign-in pages included", async () => {
    for (const url of ["https://github.com/page/login", "https://accounts.google.com/page/signin", `${server.base}/page/x`]) {
      const { page } = await openPage(url);
      await page.evaluate(() => {
        document.body.insertAdjacentHTML("beforeend", '<a id="probe" href="https://example.org/x">x</a>');
      });
      await page.click("#probe");
      const result = await page.evaluate(() => ({ opened: window.__opened, clicks: window.__clicks }));
      assert.deepEqual(result, { opened: [], clicks: [{ type: "click", button: 0, prevented: false }] }, url);
    }
  });
});
