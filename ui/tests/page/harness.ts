import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve } from 'node:path';
import { type Browser, chromium, type Page } from 'playwright-core';
import { type FakeShellOptions, installFakeShell } from './fakeShell';

// The built page, as the desktop program embeds it.
export const distDir = resolve(process.env.PARLOX_UI_DIST ?? join(import.meta.dirname, '../../dist'));

// The policy the desktop shell serves the page with.
const POLICY = "default-src 'self'; connect-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.md': 'text/markdown; charset=utf-8',
};

export interface Session {
  browser: Browser;
  origin: string;
  close(): Promise<void>;
}

// Serves the built page on the loopback interface, the way the shell serves it.
async function serve(): Promise<Server> {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://page').pathname;
    const file = join(distDir, path === '/' ? 'index.html' : path);
    try {
      if (!file.startsWith(distDir + '/')) throw new Error('outside the page');
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'content-security-policy': POLICY });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// Playwright gives the browser a new, empty profile folder of its own.
export async function launch(): Promise<Session> {
  const server = await serve();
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
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: async () => {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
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
  // Stands in for a service the page reaches. The page may then connect where the shell's
  // policy would refuse it.
  services?: (page: Page) => Promise<void>;
}

// Opens the page in a fresh context.
export async function openPage(
  { browser, origin }: Session,
  { shell = { label: 'main', platform: 'linux' }, size = { width: 1130, height: 740 }, setup, services }: OpenOptions = {},
): Promise<Opened> {
  const context = await browser.newContext({ viewport: size, locale: 'zh-CN', timezoneId: 'Asia/Shanghai', bypassCSP: !!services });
  const page = await context.newPage();
  if (services) await services(page);
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  if (shell) await page.addInitScript(installFakeShell, shell);
  if (setup) await page.addInitScript(setup);
  await page.goto(`${origin}/index.html`);
  return { page, problems };
}
