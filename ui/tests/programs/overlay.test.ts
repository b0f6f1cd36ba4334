import { type ChildProcessByStdio, spawn } from 'node:child_process';
import type { Readable, Writable } from 'node:stream';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launch, type Session } from '../page/harness';

// The captions overlay that OBS shows as a browser source, served by the desktop's overlay
// server (through a small driver that publishes the snapshots it is given) and opened in
// Chromium the way OBS opens it.
const driverPath = process.env.PARLOX_OVERLAY_DRIVER;

class Driver {
  private constructor(
    private child: ChildProcessByStdio<Writable, Readable, null>,
    private lines: AsyncIterator<string>,
    readonly url: string,
  ) {}

  static async start(): Promise<Driver> {
    const child = spawn(driverPath!, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const first = await lines.next();
    if (first.done) throw new Error('the overlay driver did not start');
    return new Driver(child, lines, first.value);
  }

  // Resolves once the server has the captions of `snapshot`.
  async publish(snapshot: object): Promise<void> {
    this.child.stdin.write(`${JSON.stringify(snapshot)}\n`);
    const answer = await this.lines.next();
    expect(answer.value).toBe('published');
  }

  // A new token; resolves with the new address.
  async renew(): Promise<string> {
    this.child.stdin.write('renew\n');
    const answer = await this.lines.next();
    return String(answer.value);
  }

  stop(): Promise<void> {
    return new Promise((resolve) => {
      this.child.once('exit', () => resolve());
      this.child.stdin.end();
    });
  }
}

interface Line {
  id: string;
  speaker: string;
  source: string;
  target: string;
}

const line = (id: string, source: string, target: string, speaker = 'me'): Line => ({ id, speaker, source, target });

// Each caption block's paragraphs as "class: text".
function shown(page: Page): Promise<string[][]> {
  return page.$$eval('#captions .line', (blocks) =>
    blocks.map((block) => Array.from(block.querySelectorAll('p'), (p) => `${p.className}: ${p.textContent}`)),
  );
}

describe.skipIf(!driverPath)('captions overlay in the browser', () => {
  let session: Session;
  let driver: Driver;
  let problems: string[];

  beforeAll(async () => {
    session = await launch();
  });
  afterAll(async () => {
    await session?.close();
  });
  beforeEach(async () => {
    driver = await Driver.start();
    problems = [];
  });
  afterEach(async () => {
    await driver?.stop();
  });

  async function open(query = ''): Promise<Page> {
    const page = await session.browser.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
    const response = await page.goto(driver.url + query);
    expect(response?.status()).toBe(200);
    return page;
  }

  it('shows the captions as a run produces them', async () => {
    const page = await open();
    await driver.publish({ lines: [], draft: '大家好' });
    await expect.poll(() => shown(page)).toEqual([['source: 大家好']]);
    expect(await page.$eval('.line', (block) => block.className)).toBe('line draft');

    await driver.publish({ lines: [line('1', '大家好，欢迎。', 'Hello, welcome.')], draft: '' });
    await expect.poll(() => shown(page)).toEqual([['source: 大家好，欢迎。', 'target: Hello, welcome.']]);

    // Two lines by default, the newest last; the other side's lines stay in the console.
    await driver.publish({
      lines: [
        line('1', '大家好，欢迎。', 'Hello, welcome.'),
        line('p', 'Nice to meet you', '很高兴认识你', 'peer'),
        line('2', '我们用 <b>OBS</b> & 朋友。', 'We use <b>OBS</b> & friends.'),
        line('3', '谢谢。', ''),
      ],
      draft: '',
    });
    await expect
      .poll(() => shown(page))
      .toEqual([['source: 我们用 <b>OBS</b> & 朋友。', 'target: We use <b>OBS</b> & friends.'], ['source: 谢谢。']]);
    expect(await page.$$('#captions b')).toHaveLength(0);

    // The background stays transparent, so only the text lies over the stream.
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    expect(problems).toEqual([]);
    await page.close();
  });

  it('takes its look from the address', async () => {
    await driver.publish({ lines: [line('1', '一', 'One'), line('2', '二', 'Two')] });
    const page = await open('&size=30&color=%2300ff00&translationColor=yellow&background=black&show=translation&lines=1');
    await expect.poll(() => shown(page)).toEqual([['target: Two']]);
    const look = await page.evaluate(() => ({
      size: getComputedStyle(document.querySelector('.target')!).fontSize,
      colour: getComputedStyle(document.querySelector('.target')!).color,
      background: getComputedStyle(document.body).backgroundColor,
    }));
    expect(look).toEqual({ size: '30px', colour: 'rgb(255, 255, 0)', background: 'rgb(0, 0, 0)' });

    // Values that are not colours or sizes are ignored rather than let into the style.
    const odd = await open('&size=99999&color=red;}body{display:none&show=source');
    await expect.poll(() => shown(odd)).toEqual([['source: 一'], ['source: 二']]);
    const oddLook = await odd.evaluate(() => ({
      size: getComputedStyle(document.querySelector('.source')!).fontSize,
      colour: getComputedStyle(document.querySelector('.source')!).color,
      display: getComputedStyle(document.body).display,
    }));
    expect(oddLook).toEqual({ size: '42px', colour: 'rgb(255, 255, 255)', display: 'block' });
    expect(problems).toEqual([]);
    await page.close();
    await odd.close();
  });

  it('refuses an address without the right token', async () => {
    const url = new URL(driver.url);
    const token = url.searchParams.get('token')!;
    const wrong = new URL(url);
    wrong.searchParams.set(
      'token',
      token.replace(/.$/, (last) => (last === '0' ? '1' : '0')),
    );
    const page = await session.browser.newPage();
    expect((await page.goto(wrong.href))?.status()).toBe(403);
    expect(await page.textContent('body')).not.toContain('captions');
    // A streamer who sees this in OBS learns where the current address is.
    expect(await page.textContent('body')).toContain('设置 → 音频设备 → OBS 字幕叠加');

    const events = new URL('events', url);
    expect((await fetch(events)).status).toBe(403);
    events.searchParams.set('token', wrong.searchParams.get('token')!);
    expect((await fetch(events)).status).toBe(403);
    await page.close();
  });

  it('says where the new address is once the old one was replaced', async () => {
    const page = await open();
    await driver.publish({ lines: [line('1', '一', 'One')] });
    await expect.poll(() => shown(page)).toEqual([['source: 一', 'target: One']]);
    const renewed = await driver.renew();
    expect(renewed).not.toBe(driver.url);
    await expect.poll(() => page.textContent('body'), { timeout: 20_000 }).toContain('这个字幕地址已失效');
    await page.close();
  });
});
