// What the browser tests and the page's benchmark share: a plain static file server for the site,
// and headless Chromium.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = import.meta.dirname;
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// Serves the site's files on a free port of 127.0.0.1, with nothing but a content type.
export function serveSite(dir = process.env.ADDRTRANS_SITE ?? path.resolve(here, '../build/web/site')) {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://localhost').pathname;
    const file = path.join(dir, path.normalize(name === '/' ? '/index.html' : name));
    if (!file.startsWith(dir + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

// Chromium on PATH, or the one CHROMIUM names. Its background connections are turned off, as
// this machine has no network; the sandbox only when running as root, where Chromium refuses it.
export function launchBrowser() {
  const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser', 'google-chrome'].filter(Boolean);
  const executablePath = candidates
    .flatMap((name) => (name.includes('/') ? [name] : process.env.PATH.split(':').map((d) => path.join(d, name))))
    .find((file) => fs.existsSync(file));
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
