import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { type Browser, type BrowserContext, chromium, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artefactsDir, available, Console, World } from './program';

// What a streamer does in the console that the real program serves to a browser, on the
// demo's simulated services and microphone: one program start for the first journeys, a
// second for what must survive a restart and for a cloud that went away. The screenshots of
// the console and the captions window are kept in PARLOX_ARTEFACTS.

const first = '大家好，欢迎来到直播间。';
const firstInEnglish = 'Hello everyone, welcome to the live stream.';
// The demo translator puts the glossary's term where it protected it.
const firstWithGlossary = 'Hello everyone, welcome to the live room.';

const notice = (page: Page) => page.getByRole('status').filter({ has: page.getByRole('button', { name: '关闭提示' }) });
const captions = (page: Page) => page.getByRole('region', { name: '双语字幕' });

// A studio action over a socket of the page's own, as the page sends it: what the program
// holds, not what the page shows.
async function studio(page: Page, command: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await page.evaluate(async (command) => {
    const address = new URL('socket', location.href);
    address.protocol = 'ws:';
    address.search = '?label=main';
    const socket = new WebSocket(address.href);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    const reply = await new Promise<string>((resolve) => {
      socket.onmessage = (event) => resolve(String(event.data));
      socket.send(JSON.stringify({ id: 1, command: 'studio_command', args: { command } }));
    });
    socket.close();
    return JSON.parse(reply);
  }, command);
  if (!('ok' in answer)) throw new Error(`the studio refused: ${JSON.stringify(answer)}`);
  return answer.ok;
}
const snapshot = (page: Page) => studio(page, { action: 'snapshot' });
const preferences = async (page: Page) => (await snapshot(page)).preferences as Record<string, unknown>;
const lines = async (page: Page) => (await snapshot(page)).lines as { source: string; target: string }[];

async function pickLanguage(page: Page, picker: '源语言' | '目标语言', search: string, name: RegExp) {
  await page.getByRole('button', { name: new RegExp(`^${picker}`) }).click();
  await page.getByRole('combobox', { name: `搜索${picker}` }).fill(search);
  await page.getByRole('option', { name }).click();
}

describe.skipIf(!available)('the console served by the real program', () => {
  let world: World;
  let browser: Browser;
  let context: BrowserContext;
  let program: Console;
  let page: Page;
  let problems: string[];

  async function openConsole(): Promise<void> {
    program = await Console.start(world);
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    await page.goto(await program.address('main'));
    await page.getByRole('contentinfo', { name: '翻译控制台' }).waitFor();
  }

  async function translateUntil(text: string): Promise<void> {
    await page.getByRole('button', { name: '开始翻译' }).click();
    await captions(page).getByText(text).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: '停止翻译' }).click();
    await page.getByRole('button', { name: '开始翻译' }).waitFor({ timeout: 30_000 });
  }

  beforeAll(async () => {
    world = await World.make();
    browser = await chromium.launch({
      executablePath: process.env.PARLOX_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    // One profile for both starts, as the program's own browser keeps one.
    context = await browser.newContext({ viewport: { width: 1130, height: 740 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
    problems = [];
  });
  afterAll(async () => {
    await program?.stop();
    await browser?.close();
    await world?.close();
  });

  it('shows the captions and translations of a continuous run of the demo recording', async () => {
    await openConsole();
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    await page.getByLabel('实体麦克风').selectOption({ label: 'Parlox Test Microphone' });
    await page.getByLabel('译音输出').selectOption({ label: 'CABLE Input (VB-Audio Virtual Cable)' });
    await page.getByRole('button', { name: '返回实时翻译' }).first().click();
    await page.screenshot({ path: join(artefactsDir, 'browser_console.png') });

    await translateUntil(firstInEnglish);
    await captions(page).getByText(first).waitFor();
    await page.screenshot({ path: join(artefactsDir, 'browser_console_captions.png') });
  });

  it('opens the captions window, which shows the same captions', async () => {
    await page.getByRole('button', { name: '悬浮窗' }).click();
    const shown = await context.newPage();
    await shown.setViewportSize({ width: 520, height: 210 });
    // A browser lets a script close only a window it opened, or one the program had opened
    // with the address; this one Playwright opened, so the page's wish to close is noted.
    await shown.addInitScript(() => {
      const close = window.close.bind(window);
      window.close = () => {
        document.documentElement.dataset.closing = 'yes';
        close();
      };
    });
    await shown.goto(await program.address('captions'));
    await shown.getByText(firstInEnglish).waitFor();
    expect(await shown.title()).toBe('Parlox · 悬浮字幕');
    await shown.screenshot({ path: join(artefactsDir, 'browser_captions.png') });
  });

  it('translates what is said while the hold button is held', async () => {
    await page.getByRole('button', { name: '切换到按住说话模式' }).click();
    const before = (await lines(page)).length;
    await page.getByRole('button', { name: '按住说话', exact: true }).hover();
    await page.mouse.down();
    await page.getByRole('button', { name: '松开后翻译' }).waitFor();
    // The first sentence of the recording, and a little more.
    await page.waitForTimeout(6_000);
    await page.mouse.up();
    // Let go while the second sentence begins: the first is finished.
    await expect
      .poll(async () => (await lines(page)).slice(before).some((line) => line.source === first && line.target === firstInEnglish), {
        timeout: 30_000,
      })
      .toBe(true);
    await page.getByRole('button', { name: '切换到持续翻译模式' }).click();
    await expect.poll(async () => (await preferences(page)).talkMode).toBe('continuous');
  });

  it('changes the languages with the pickers', async () => {
    await pickLanguage(page, '源语言', 'japanese', /日语/);
    await expect.poll(() => preferences(page)).toMatchObject({ sourceLanguage: 'ja', targetLanguage: 'en' });
    // The target the source already is: the two change places.
    await pickLanguage(page, '目标语言', '日本', /日语/);
    await expect.poll(() => preferences(page)).toMatchObject({ sourceLanguage: 'en', targetLanguage: 'ja' });
    await pickLanguage(page, '源语言', 'chinese', /中文/);
    await pickLanguage(page, '目标语言', 'english', /英语/);
    await expect.poll(() => preferences(page)).toMatchObject({ sourceLanguage: 'zh', targetLanguage: 'en' });
  });

  it('lists the cloud voices', async () => {
    await page.getByRole('button', { name: /播出音色/ }).click();
    await page.getByRole('menuitemradio', { name: '成熟女声' }).waitFor();
    expect(await page.getByRole('menuitemradio', { name: '男主持人' }).count()).toBe(1);
    expect(await page.getByRole('menuitemradio', { name: '引擎默认音色' }).count()).toBe(1);
    await page.keyboard.press('Escape');
  });

  it('exports the captions where the dialog says', async () => {
    await page.getByRole('button', { name: '会话记录' }).click();
    await page.getByRole('button', { name: '导出 SRT' }).click();
    const exported = join(
      world.exportsDir,
      await page
        .locator('.feedback')
        .innerText()
        .then((text) => text.replace(/^已导出到 .*\//, '')),
    );
    const srt = await readFile(exported, 'utf8');
    expect(srt.startsWith('1\n00:00:00,000 --> ')).toBe(true);
    expect(srt).toContain(`${first}\n${firstInEnglish}\n`);
    await page.getByRole('button', { name: '返回实时翻译' }).first().click();
  });

  it('saves a glossary library and applies it to the translation', async () => {
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '新建术语库' }).click();
    await page.getByLabel('库名').fill('直播');
    await page.getByLabel('原词1').fill('直播间');
    await page.getByLabel('译法1').fill('live room');
    await page.getByRole('button', { name: '保存并启用' }).click();
    await expect.poll(async () => (await preferences(page)).glossary).toEqual([{ source: '直播间', target: 'live room' }]);
    expect(await page.evaluate(() => JSON.stringify(Object.values(localStorage)))).toContain('live room');
    await page.getByRole('button', { name: '返回实时翻译' }).first().click();
    await translateUntil(firstWithGlossary);
  });

  it('ends the program, and closes the captions window, when the console is closed', async () => {
    const captionsPage = context.pages().find((open) => open.url().includes('label=captions'))!;
    await page.close();
    expect(await program.exited()).toBe(0);
    await expect
      .poll(async () => captionsPage.isClosed() || (await captionsPage.evaluate(() => document.documentElement.dataset.closing)) === 'yes')
      .toBe(true);
    expect(problems).toEqual([]);
  });

  it('keeps the glossary library across a restart', async () => {
    await openConsole();
    await page.getByRole('button', { name: '术语库 直播' }).waitFor();
    expect((await preferences(page)).glossary).toEqual([{ source: '直播间', target: 'live room' }]);
  });

  it('shows a failing service in the notice bar', async () => {
    await world.stopServices();
    await page.getByRole('button', { name: '开始翻译' }).click();
    // The run cannot reach the voice, the first service it asks.
    await notice(page)
      .getByText(/MiniMax 连接失败/)
      .waitFor({ timeout: 30_000 });
    await page.close();
    expect(await program.exited()).toBe(0);
  });
});
