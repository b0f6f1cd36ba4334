import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPage, type Session } from './harness';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(() => session.close());

const captions = { shell: { label: 'captions', platform: 'linux' }, size: { width: 520, height: 210 } };

describe('captions window', () => {
  it('waits for captions, then shows the newest of each side without controls', async () => {
    const { page, problems } = await openPage(session, captions);
    await page.getByText('等待实时字幕…').waitFor();
    await page.evaluate(() =>
      Object.assign(window.__shell.snapshot, {
        lines: [{ id: 'voice-1', created: 0, source: 'Hello there', target: '你好', speaker: 'peer', state: '已出字幕', reason: '' }],
        draft: '我在说话',
      }),
    );
    const block = page.getByRole('region', { name: '双语字幕' });
    await block.getByText('识别中').waitFor();
    await block.getByText('你好').waitFor();
    expect(await page.getByRole('button').count()).toBe(0);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('keeps a whole line of each side in view at its smallest size', async () => {
    const { page, problems } = await openPage(session, { ...captions, size: { width: 300, height: 125 } });
    await page.evaluate(() =>
      Object.assign(window.__shell.snapshot, {
        lines: [
          {
            id: 'voice-1',
            created: 0,
            source: '大家好，欢迎来到今天的直播间。',
            target: 'Hello everyone, welcome to the stream.',
            speaker: 'me',
            state: '已出字幕',
            reason: '',
          },
          {
            id: 'voice-2',
            created: 0,
            source: 'What is the minimum order quantity?',
            target: '最小起订量是多少？',
            speaker: 'peer',
            state: '已出字幕',
            reason: '',
          },
        ],
      }),
    );
    const cards = page.locator('.caption-card');
    await expect.poll(() => cards.count()).toBe(2);
    for (const card of await cards.all()) {
      const { body, line } = await card.evaluate((element) => ({
        body: element.querySelector('.caption-body')!.getBoundingClientRect().height,
        line: parseFloat(getComputedStyle(element.querySelector('.caption-target')!).lineHeight),
      }));
      expect(body).toBeGreaterThanOrEqual(line);
    }
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('shows why the studio cannot be reached', async () => {
    const { page } = await openPage(session, {
      ...captions,
      setup: () => {
        window.__shell.handlers['studio:snapshot'] = () => ({ error: '无法连接桌面服务。' });
      },
    });
    await page.getByText('无法连接桌面服务。').waitFor();
    expect(await page.getByText('等待实时字幕…').count()).toBe(0);
    await page.context().close();
  });
});

describe('plain browser', () => {
  it('shows the standalone preview, offline', async () => {
    const { page, problems } = await openPage(session, { shell: null });
    await page.getByRole('heading', { name: '帕洛 Parlox' }).waitFor();
    await page.getByText('离线状态 (单机演示)').waitFor();
    await page.getByRole('button', { name: '一键静音' }).click();
    await page.getByRole('button', { name: '已硬静音' }).waitFor();
    // The only complaint allowed is the streaming service it cannot reach.
    expect(problems.filter((problem) => !/404|Content Security Policy/.test(problem))).toEqual([]);
    await page.context().close();
  });
});
