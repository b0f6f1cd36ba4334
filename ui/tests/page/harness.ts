import { readFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { type Browser, chromium, type Page } from 'playwright-core';
import { type FakeShellOptions, installFakeShell } from './fakeShell';

// The built page, as the desktop program embeds it.
export const distDir = resolve(process.env.PARLOX_UI_DIST ?? join(import.meta.dirname, '../../dist'));
export const ORIGIN = 'http://parlox.test';

// The policy the desktop shell serves the page with.
const POLICY = "default-src 'self'; connect-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.md': 'text/markdown; charset=utf-8',
};

export interface Session {
  browser: Browser;
  close(): Promise<void>;
}

// Playwright gives the browser a new, empty profile folder of its own.
export async function launch(): Promise<Session> {
  const browser = await chromium.launch({
    executablePath: process.env.PARLOX_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

export interface Opened {
  page: Page;
  // Console errors, uncaught exceptions and policy violations seen so far.
  problems: string[];
}

export interface OpenOptions {
  // The scripted shell; null for a plain browser (the standalone preview).
  shell?: FakeShellOptions | null;
  size?: { width: number; height: number };
  // Runs in the page after the shell is installed and before the page's own script.
  setup?: () => void;
}

// Opens the page in a fresh context.
export async function openPage(
  browser: Browser,
  { shell = { label: 'main', platform: 'linux' }, size = { width: 1130, height: 740 }, setup }: OpenOptions = {},
): Promise<Opened> {
  const context = await browser.newContext({ viewport: size, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(distDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(distDir)) return route.fulfill({ status: 403 });
    try {
      const body = readFileSync(file);
      await route.fulfill({
        status: 200,
        body,
        headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'content-security-policy': POLICY },
      });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  if (shell) await page.addInitScript(installFakeShell, shell);
  if (setup) await page.addInitScript(setup);
  await page.goto(`${ORIGIN}/index.html`);
  return { page, problems };
}
