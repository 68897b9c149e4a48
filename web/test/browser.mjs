// What the browser tests and the page's benchmark share: a plain static file server for the site,
// and one small interface over the three engines the page is tested in: Chromium and Firefox,
// driven by puppeteer-core (Chrome's protocol and WebDriver BiDi), and WebKitGTK, Safari's
// engine, driven by selenium-webdriver through WebKitWebDriver.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { Builder } from 'selenium-webdriver';

const here = import.meta.dirname;
export const siteDir = process.env.ADDRTRANS_SITE ?? path.resolve(here, '../../build/web/site');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

/**
 * Serves the site's files on a free port of 127.0.0.1, with nothing but a content type.
 * options.missing: names to answer with 404; options.types: content types by name instead of by
 * extension; options.files: bodies by name instead of the files'; options.delays: milliseconds to
 * wait before answering, by name; options.onResponse(name, body): called with every body sent.
 * While offline(true) holds, every connection is cut as it comes, as with no network.
 */
export function serveSite(dir = siteDir, options = {}) {
  const missing = new Set(options.missing ?? []);
  // Files answered 503 the first time they are asked for, as a server that fails now and then.
  const failOnce = new Set(options.failOnce ?? []);
  const sockets = new Set();
  let cut = false;
  const server = http.createServer(async (request, response) => {
    if (cut) {
      request.socket.destroy();
      return;
    }
    const name = new URL(request.url, 'http://localhost').pathname.slice(1) || 'index.html';
    await new Promise((resolve) => setTimeout(resolve, options.delays?.[name] ?? 0));
    const file = path.join(dir, path.normalize(name));
    if (failOnce.delete(name)) {
      response.writeHead(503, 'Service Unavailable').end();
      return;
    }
    if (!file.startsWith(dir + path.sep) || missing.has(name)) {
      response.writeHead(404, 'Not Found').end();
      return;
    }
    const given = options.files?.[name];
    (given ? (f, done) => done(null, given) : fs.readFile)(file, (error, body) => {
      if (error) {
        response.writeHead(404, 'Not Found').end();
        return;
      }
      const type = options.types?.[name] ?? types[path.extname(file)] ?? 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type });
      response.end(body);
      options.onResponse?.(name, body);
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        offline: (on) => {
          cut = on;
          for (const socket of on ? sockets : []) {
            socket.destroy();
          }
        },
        // Closes the server and every connection it has, as a server that has gone away.
        close: () => new Promise((done) => {
          server.close(() => done());
          for (const socket of sockets) {
            socket.destroy();
          }
        }),
      });
    });
  });
}

function findProgram(names) {
  return names.filter(Boolean)
    .flatMap((name) => (name.includes('/') ? [name] : process.env.PATH.split(':').map((d) => path.join(d, name))))
    .find((file) => fs.existsSync(file));
}

// The sizes the tests look at the page in.
export const desktop = { width: 1280, height: 900 };
export const phone = { width: 390, height: 844, phone: true };

/**
 * Opens a browser of the engine named, or of ADDRTRANS_ENGINE's, Chromium by default.
 * @param {string} engine 'chromium', 'firefox' or 'webkit'
 */
export async function openBrowser(engine = process.env.ADDRTRANS_ENGINE ?? 'chromium') {
  if (engine === 'chromium') {
    return new PuppeteerBrowser(engine, await launchChromium());
  }
  if (engine === 'firefox') {
    return new PuppeteerBrowser(engine, await launchFirefox(false), () => launchFirefox(true));
  }
  if (engine === 'webkit') {
    return WebKitBrowser.open();
  }
  throw new Error(`no such engine: ${engine} (chromium, firefox or webkit)`);
}

// Chromium on PATH, or the one CHROMIUM names. Its background connections are turned off, as
// the machines it runs on may have no network; the sandbox only when running as root, where
// Chromium refuses it.
export function launchChromium() {
  const executablePath = findProgram([process.env.CHROMIUM, 'chromium', 'chromium-browser', 'google-chrome']);
  if (!executablePath) {
    throw new Error('no Chromium found: install the chromium package, or name it in CHROMIUM');
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  return puppeteer.launch({ executablePath, headless: true, args });
}

// Firefox ESR through WebDriver BiDi. Its colour scheme can only be set when it starts, so a dark
// one is a second browser.
function launchFirefox(dark) {
  const executablePath = findProgram([process.env.FIREFOX, 'firefox-esr', 'firefox']);
  if (!executablePath) {
    throw new Error('no Firefox found: install the firefox-esr package, or name it in FIREFOX');
  }
  return puppeteer.launch({
    browser: 'firefox',
    executablePath,
    headless: true,
    extraPrefsFirefox: {
      'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1,
      'app.update.enabled': false,
      'browser.shell.checkDefaultBrowser': false,
      'network.captive-portal-service.enabled': false,
      'dom.serviceWorkers.testing.enabled': true,
    },
  });
}

// What each engine cannot do that a test would ask of it: the test names the check it leaves
// out and why, and runs it where it can.
const cannot = {
  chromium: {},
  firefox: {
    touch: 'puppeteer cannot emulate touch or a phone\'s viewport in Firefox over WebDriver BiDi; the page is checked at the phone\'s width',
    accessibility: 'puppeteer has no accessibility tree of Firefox over WebDriver BiDi',
    'paste in place': 'its paste is a real Ctrl-V over WebDriver, which first scrolls the input into view',
  },
  webkit: {
    touch: 'WebKitWebDriver cannot emulate touch or a phone\'s viewport; the page is checked at the phone\'s width',
    accessibility: 'WebKitWebDriver gives no accessibility tree',
    console: 'WebKitWebDriver gives no console log, so console errors are not checked',
    dark: 'WebKitWebDriver cannot set the colour scheme of MiniBrowser',
    pdf: 'WebKitWebDriver cannot print a page to PDF',
  },
};

class PuppeteerBrowser {
  constructor(engine, browser, launchDark) {
    this.engine = engine;
    this.browser = browser;
    this.launchDark = launchDark;
    this.dark = null;
    this.cannot = cannot[engine];
  }

  async version() {
    return this.browser.version();
  }

  /** @param {{width: number, height: number, phone?: boolean, dark?: boolean}} size */
  async newPage(size = desktop) {
    let browser = this.browser;
    if (size.dark && this.launchDark) {
      this.dark ??= await this.launchDark();
      browser = this.dark;
    }
    const context = await browser.createBrowserContext();
    const page = new PuppeteerPage(this.engine, await context.newPage(), context);
    await page.resize(size);
    if (size.dark && !this.launchDark) {
      await page.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    }
    return page;
  }

  async close() {
    await this.dark?.close();
    await this.browser.close();
  }
}

class PuppeteerPage {
  constructor(engine, page, context) {
    this.engine = engine;
    this.page = page;
    this.context = context;
    /** @type {string[]} console errors, uncaught exceptions and unhandled rejections */
    this.errors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') {
        this.errors.push(`${message.text()} (${message.location()?.url ?? ''})`);
      }
    });
    page.on('pageerror', (error) => this.errors.push(String(error)));
  }

  async goto(url) {
    await this.page.goto(url);
  }

  async evaluate(fn, ...args) {
    return this.page.evaluate(fn, ...args);
  }

  async type(text) {
    await this.page.keyboard.type(text);
  }

  // A key by its name (Enter, Backspace, Tab, Escape, Space, or a letter), with Control or Shift
  // held. The space bar goes by its character, which both of puppeteer's protocols know.
  async press(key, { ctrl = false, shift = false } = {}) {
    const held = [ctrl && 'Control', shift && 'Shift'].filter(Boolean);
    for (const k of held) {
      await this.page.keyboard.down(k);
    }
    await this.page.keyboard.press(key === 'Space' ? ' ' : key.length === 1 ? `Key${key.toUpperCase()}` : key);
    for (const k of held.reverse()) {
      await this.page.keyboard.up(k);
    }
  }

  // A paste into the input, as from the clipboard. Firefox gives a paste event made by a script
  // an empty clipboard, so there the text goes through the real clipboard and Ctrl-V (a click on
  // the input first, as the clipboard may only be written right after one).
  async paste(text) {
    await this.evaluate((t) => { window.toPaste = t; }, text);
    await this.pasteFrom('toPaste');
  }

  // The same, of the text that the page's global variable of that name holds.
  async pasteFrom(name) {
    if (this.engine !== 'firefox') {
      await this.evaluate(syntheticPaste, name);
      return;
    }
    await this.page.click('#input');
    await this.evaluate((n) => navigator.clipboard.writeText(window[n]), name);
    await this.press('v', { ctrl: true });
  }

  async reload() {
    await this.page.reload();
  }

  // The view made another size, as a rotation, a window resized or a phone's keyboard does.
  async resize(size) {
    const touch = size.phone && this.engine === 'chromium';
    await this.page.setViewport({ width: size.width, height: size.height, isMobile: touch, hasTouch: touch,
      deviceScaleFactor: touch ? 2 : 1 });
  }

  async click(selector) {
    await this.page.click(selector);
  }

  // The page printed to a PDF file, in the paper size given.
  async pdf(file, format = 'A4') {
    await this.page.pdf({ path: file, format });
  }

  async accessibilityTree() {
    return this.page.accessibility.snapshot({ interestingOnly: false });
  }

  async close() {
    await this.context.close();
  }
}

// Debian's folder of libraries for the machine Node runs on, where MiniBrowser is installed.
const multiarch = { x64: 'x86_64-linux-gnu', arm64: 'aarch64-linux-gnu', arm: 'arm-linux-gnueabihf',
  ia32: 'i386-linux-gnu', ppc64: 'powerpc64le-linux-gnu', s390x: 's390x-linux-gnu', riscv64: 'riscv64-linux-gnu',
  mips64el: 'mips64el-linux-gnuabi64' };

// WebKitGTK: MiniBrowser, started by WebKitWebDriver on a display of its own (run the tests under
// xvfb-run where there is none). One window, used by one page after another.
class WebKitBrowser {
  static async open() {
    const driverPath = findProgram([process.env.WEBKIT_DRIVER, 'WebKitWebDriver']);
    const binary = findProgram([process.env.MINIBROWSER,
      ...['4.1', '4.0'].map((api) => `/usr/lib/${multiarch[process.arch]}/webkit2gtk-${api}/MiniBrowser`)]);
    if (!driverPath || !binary) {
      throw new Error('no WebKitWebDriver or MiniBrowser found: install the webkit2gtk-driver package');
    }
    const port = await new Promise((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port: free } = probe.address();
        probe.close(() => resolve(free));
      });
    });
    const server = spawn(driverPath, [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'ignore' });
    for (let i = 0; ; i++) {
      const up = await new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => resolve(socket.end() && true)).on('error', () => resolve(false));
      });
      if (up) {
        break;
      }
      if (i === 100) {
        server.kill();
        throw new Error('WebKitWebDriver did not start');
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}/`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    return new WebKitBrowser(driver, server);
  }

  constructor(driver, server) {
    this.engine = 'webkit';
    this.driver = driver;
    this.server = server;
    this.cannot = cannot.webkit;
  }

  async version() {
    const capabilities = await this.driver.getCapabilities();
    return `WebKitGTK ${capabilities.get('browserVersion')}`;
  }

  async newPage(size = desktop) {
    const page = new WebKitPage(this.driver);
    await page.resize(size);
    return page;
  }

  async close() {
    await this.driver.quit().catch(() => {});
    this.server.kill();
  }
}

const seleniumKeys = { Enter: '\uE007', Backspace: '\uE003', Tab: '\uE004', Escape: '\uE00C', Control: '\uE009',
  ArrowLeft: '\uE012', ArrowRight: '\uE014', Space: '\uE00D',
  Shift: '\uE008' };

class WebKitPage {
  constructor(driver) {
    this.driver = driver;
    this.errors = [];
  }

  async goto(url) {
    await this.driver.get(url);
  }

  async evaluate(fn, ...args) {
    return this.driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
  }

  async type(text) {
    await this.driver.actions().sendKeys(text).perform();
  }

  async press(key, { ctrl = false, shift = false } = {}) {
    let actions = this.driver.actions();
    if (ctrl) {
      actions = actions.keyDown(seleniumKeys.Control);
    }
    if (shift) {
      actions = actions.keyDown(seleniumKeys.Shift);
    }
    const k = seleniumKeys[key] ?? key;
    actions = actions.keyDown(k).keyUp(k);
    if (shift) {
      actions = actions.keyUp(seleniumKeys.Shift);
    }
    if (ctrl) {
      actions = actions.keyUp(seleniumKeys.Control);
    }
    await actions.perform();
  }

  async paste(text) {
    await this.evaluate((t) => { window.toPaste = t; }, text);
    await this.pasteFrom('toPaste');
  }

  async pasteFrom(name) {
    await this.evaluate(syntheticPaste, name);
  }

  async reload() {
    await this.driver.navigate().refresh();
  }

  async resize(size) {
    await this.driver.manage().window().setRect({ width: size.width, height: size.height });
  }

  async click(selector) {
    await this.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView({block: "center"})', selector);
    await this.driver.findElement({ css: selector }).click();
  }

  async close() {
    await this.driver.get('about:blank');
  }
}

// A paste event with the text of a global variable on its clipboard, sent to the page's input.
function syntheticPaste(name) {
  const data = new DataTransfer();
  data.setData('text/plain', window[name]);
  const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
  document.getElementById('input').dispatchEvent(event);
}

/** Waits until fn, run in the page, gives a true value, and returns it. */
export async function waitFor(page, fn, args = [], timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, ...args).catch(() => false);
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${fn}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
