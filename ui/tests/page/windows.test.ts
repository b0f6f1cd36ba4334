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

  it('follows a local streaming service and sends it speech and the mute', async () => {
    const sent: unknown[] = [];
    const { page, problems } = await openPage(session, {
      shell: null,
      services: async (page) => {
        await page.route('**/v1/sessions', (route) =>
          route.request().method() === 'POST' ? route.fulfill({ json: { id: 'run 1' } }) : route.fallback(),
        );
        await page.routeWebSocket(/\/v1\/sessions\/run%201\/ws$/, (socket) => {
          socket.onMessage((message) => sent.push(JSON.parse(String(message))));
          for (const message of [
            { type: 'source.draft', text: '起订量' },
            { type: 'source.final', text: '起订量是一百件。' },
            { type: 'translation.ready', text: 'The minimum order is 100 pieces.' },
            { type: 'quality.hold', text: '价格待确认' },
            { type: 'queue.update', count: 3, delayMs: 6200 },
            { type: 'session.muted', muted: true },
          ])
            socket.send(JSON.stringify(message));
          socket.send('not json');
        });
      },
    });
    await page.getByText('已连接本地服务').waitFor();
    const column = (title: string) => page.locator('section', { has: page.getByRole('heading', { name: title }) });
    const target = column('外语帕洛音轨（OBS / 观众端）');
    await target.getByText('The minimum order is 100 pieces.').waitFor();
    await target.getByText('价格待确认').waitFor();
    await column('中文源识别（主播专属）').getByText('起订量是一百件。').waitFor();
    await page.getByText('排队片段: 3 个').waitFor();
    await page.getByText('累计延迟 6.2 秒').waitFor();
    await page.getByText('排队积压 > 5秒 请放慢语速').waitFor();

    await page.getByRole('button', { name: '已硬静音' }).click();
    await page.getByRole('button', { name: '这款产品起订量是一百件，交货期两周。' }).click();
    await page.getByRole('button', { name: '发送' }).click();
    await expect
      .poll(() => sent)
      .toEqual([
        { type: 'action.mute', muted: false },
        { type: 'source.speech', text: '这款产品起订量是一百件，交货期两周。' },
      ]);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
