import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { launch, type Opened, openPage, type Session } from './harness';

let session: Session;
let opened: Opened | undefined;

beforeAll(async () => {
  session = await launch();
});
afterAll(() => session.close());
afterEach(async () => {
  // Every page must run without script errors or refusals by its security policy.
  expect(opened?.problems ?? []).toEqual([]);
  await opened?.page.context().close();
  opened = undefined;
});

async function open(setup?: () => void): Promise<Page> {
  opened = await openPage(session, setup ? { setup } : {});
  return opened.page;
}

// The studio actions that change something: snapshots and read-only lists left out.
const actions = (page: Page) =>
  page.evaluate(() =>
    window.__shell
      .studioActions()
      .filter((action) => !['snapshot', 'native_voices', 'language_options', 'list_apps', 'speech_config'].includes(action)),
  );
const setSnapshot = (page: Page, values: Record<string, unknown>) =>
  page.evaluate((values) => Object.assign(window.__shell.snapshot, values), values);
const notice = (page: Page) => page.getByRole('status').filter({ has: page.getByRole('button', { name: '关闭提示' }) });

describe('start-up', () => {
  it('shows only the start-up text until the first snapshot', async () => {
    const page = await open(() => {
      window.__shell.handlers['studio:snapshot'] = () => new Promise(() => undefined);
    });
    await page.getByText('正在启动桌面服务…').waitFor();
    await page.waitForTimeout(300);
    expect(await page.locator('main').innerText()).toBe('正在启动桌面服务…');
    expect(await page.getByRole('contentinfo').count()).toBe(0);
    expect(await page.getByRole('navigation').count()).toBe(0);
  });

  it('offers "重试" after a failing first snapshot', async () => {
    // The first snapshot fails and the next one hangs, which holds the refresh loop, so
    // only the button can bring the console up.
    const page = await open(() => {
      let calls = 0;
      window.__shell.handlers['studio:snapshot'] = () => {
        calls += 1;
        if (calls === 1) return { error: '桌面服务未就绪' };
        if (calls === 2) return new Promise(() => undefined);
        return { ok: JSON.parse(JSON.stringify(window.__shell.snapshot)) };
      };
    });
    await page.getByRole('button', { name: '重试' }).waitFor();
    expect(await notice(page).innerText()).toContain('桌面服务未就绪');
    await expect.poll(() => page.evaluate(() => window.__shell.studioActions().length)).toBe(2);
    await page.getByRole('button', { name: '重试' }).click();
    await page.getByRole('contentinfo', { name: '翻译控制台' }).waitFor();
    expect(await notice(page).count()).toBe(0);
  });
});

describe('notice bar', () => {
  it('keeps a command error across snapshots until closed, without "dismiss"', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__shell.handlers['studio:listen'] = () => ({ error: '请选择可用的实体麦克风。' });
    });
    await page.getByRole('button', { name: '开始翻译' }).click();
    await notice(page).getByText('请选择可用的实体麦克风。').waitFor();
    const polls = await page.evaluate(() => window.__shell.studioActions().length);
    await expect.poll(() => page.evaluate(() => window.__shell.studioActions().length)).toBeGreaterThan(polls + 2);
    expect(await notice(page).innerText()).toContain('请选择可用的实体麦克风。');
    await page.getByRole('button', { name: '关闭提示' }).click();
    expect(await notice(page).count()).toBe(0);
    expect(await actions(page)).toEqual(['listen']);
  });

  it('sends "dismiss" when closing a notice of the core', async () => {
    const page = await open();
    await setSnapshot(page, { notice: '测试音已送至所选播放端。' });
    await notice(page).getByText('测试音已送至所选播放端。').waitFor();
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect.poll(() => actions(page)).toEqual(['dismiss']);
    await expect.poll(() => notice(page).count()).toBe(0);
  });
});

describe('languages', () => {
  it('swaps the pair when the target is set to the source', async () => {
    const page = await open();
    await page.getByRole('button', { name: /^目标语言/ }).click();
    await page.getByRole('combobox', { name: '搜索目标语言' }).fill('chinese');
    await page.getByRole('option', { name: /中文/ }).click();
    await expect
      .poll(() => page.evaluate(() => window.__shell.snapshot.preferences))
      .toMatchObject({ sourceLanguage: 'en', targetLanguage: 'zh' });
    await page.getByRole('button', { name: '源语言：英语' }).waitFor();
  });
});

describe('language picker', () => {
  it('shows native names in their own script, and the Chinese name where no font draws it', async () => {
    const page = await open();
    await page.getByRole('button', { name: /^目标语言/ }).click();
    const row = (code: string) => page.locator(`[id$="-list-${code}"]`);
    await row('ff').waitFor();
    expect(await row('hi').innerText()).toContain('हिन्दी');
    expect(await row('th').innerText()).toContain('ไทย');
    expect(await row('ff').locator('span').allInnerTexts()).toEqual(['🇸🇳', '富拉语']);
  });
});

describe('glossary libraries', () => {
  const stored = (page: Page) => page.evaluate(() => ({ ...window.localStorage }));

  it('stores a library only after the studio accepted it', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__shell.handlers['studio:preferences'] = () => ({ error: '术语和对应译法都必须唯一。' });
    });
    await page.getByRole('button', { name: /术语库/ }).click();
    await page.getByRole('menuitemradio', { name: '外贸直播' }).click();
    await notice(page).getByText('术语和对应译法都必须唯一。').waitFor();
    expect(await stored(page)).toEqual({});

    await page.evaluate(() => delete window.__shell.handlers['studio:preferences']);
    await page.getByRole('button', { name: /术语库/ }).click();
    await page.getByRole('menuitemradio', { name: '外贸直播' }).click();
    await expect.poll(() => stored(page)).toMatchObject({ 'parlox.glossaries.v1.zh.en.selected': 'preset-外贸直播' });
    const libraries = JSON.parse((await stored(page))['parlox.glossaries.v1.zh.en']!);
    expect(libraries.map((library: { name: string }) => library.name)).toEqual(['外贸直播']);
    await page.getByRole('button', { name: '术语库 外贸直播' }).waitFor();
  });

  it('checks the editor before the studio and keeps storage when the studio refuses', async () => {
    const page = await open();
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '新建术语库' }).click();
    await page.getByLabel('库名').fill('直播');
    await page.getByLabel('原词1').fill('OBS');
    await page.getByLabel('译法1').fill('推流软件');
    await page.getByRole('button', { name: '添加词条' }).click();
    await page.getByLabel('原词2').fill('obs');
    await page.getByLabel('译法2').fill('直播软件');
    await page.getByRole('button', { name: '保存并启用' }).click();
    await page.getByRole('alert').getByText('同一库里的原词和译法都需唯一，以便反向听译。').waitFor();

    await page.evaluate(() => {
      window.__shell.handlers['studio:preferences'] = () => ({ error: '每个术语或译法需包含 1 至 120 个字符。' });
    });
    await page.getByLabel('原词2').fill('推流码');
    await page.getByLabel('译法2').fill('stream key');
    await page.getByRole('button', { name: '保存并启用' }).click();
    await notice(page).getByText('每个术语或译法需包含 1 至 120 个字符。').waitFor();
    await page.locator('.editor .feedback').getByText('每个术语或译法需包含 1 至 120 个字符。').waitFor();
    expect(await stored(page)).toEqual({});
    expect(await page.getByRole('button', { name: '保存并启用' }).isVisible()).toBe(true);
  });
});

describe('refresh loop', () => {
  const line = (id: string, source: string, target: string) => ({
    id,
    created: 0,
    source,
    target,
    speaker: 'me',
    state: '已出字幕',
    reason: '',
  });

  it('keeps the screen through unchanged answers and shows a change after them', async () => {
    const page = await open();
    const first = line('voice-1', '大家好。', 'Hello everyone.');
    await setSnapshot(page, { lines: [first] });
    const block = page.getByRole('region', { name: '双语字幕' });
    await block.getByText('Hello everyone.').waitFor();
    const drawn = await page.locator('main').innerHTML();
    const unchanged = await page.evaluate(() => window.__shell.unchanged);
    await expect.poll(() => page.evaluate(() => window.__shell.unchanged)).toBeGreaterThan(unchanged + 2);
    expect(await page.locator('main').innerHTML()).toBe(drawn);
    // The refreshes name the revision they show.
    const asked = await page.evaluate(() => window.__shell.calls.at(-1)?.args.command as Record<string, unknown>);
    expect(asked).toMatchObject({ action: 'snapshot', revision: expect.any(Number) });

    await setSnapshot(page, { lines: [first, line('voice-2', '欢迎来到直播间。', 'Welcome to the live room.')] });
    await block.getByText('Welcome to the live room.').waitFor();
    // A change beside the lines comes without them; the lines stay.
    await setSnapshot(page, { listening: true, level: 0.4, draft: '今天我们' });
    await block.getByText('今天我们').waitFor();
    await page.getByRole('button', { name: '会话记录' }).click();
    await page.getByText('Hello everyone.').waitFor();
    expect(await page.getByText('Welcome to the live room.').count()).toBe(1);
  });
});

describe('translation settings', () => {
  // Scrolled down to a control, its result must show beside it, not at the top.
  const cases: {
    name: string;
    handlers?: () => void;
    act(page: Page): Promise<Locator>;
    text: string;
  }[] = [
    {
      name: 'a stored MiniMax key',
      act: async (page) => {
        await page.getByText('配置 MiniMax 凭证').click();
        await page.getByLabel('API Key').fill('sk-minimax');
        const button = page.getByRole('button', { name: '保存 MiniMax 凭证' });
        await button.click();
        return button;
      },
      text: '凭证已保存到系统凭据库。',
    },
    {
      name: 'refreshed cloud voices',
      act: async (page) => {
        const button = page.getByRole('button', { name: '刷新云端音色' });
        await button.click();
        return button;
      },
      text: '云端音色已刷新。',
    },
    {
      name: 'a failed clone',
      handlers: () => {
        window.__shell.handlers.voice_clone = () => ({ error: '录音不足 10 秒。' });
      },
      act: async (page) => {
        await page.getByText('克隆声音').click();
        await page.getByRole('checkbox').check();
        const button = page.getByRole('button', { name: '选择录音并克隆' });
        await button.click();
        return button;
      },
      text: '录音不足 10 秒。',
    },
    {
      name: 'a refused voice',
      handlers: () => {
        window.__shell.handlers['studio:preferences'] = () => ({ error: '音色不可用。' });
      },
      act: async (page) => {
        const select = page.getByRole('combobox', { name: /^音色/ });
        await select.scrollIntoViewIfNeeded();
        await select.selectOption('minimax:female-chengshu');
        return select;
      },
      text: '音色不可用。',
    },
    {
      name: 'a refused talk mode',
      handlers: () => {
        window.__shell.handlers['studio:preferences'] = () => ({ error: '结束当前收音后再切换。' });
      },
      act: async (page) => {
        const select = page.getByLabel('收音方式');
        await select.scrollIntoViewIfNeeded();
        await select.selectOption('hold');
        return select;
      },
      text: '结束当前收音后再切换。',
    },
    {
      name: 'a refused glossary',
      handlers: () => {
        window.__shell.handlers['studio:preferences'] = () => ({ error: '术语和对应译法都必须唯一。' });
      },
      act: async (page) => {
        const select = page.getByLabel('使用术语库');
        await select.scrollIntoViewIfNeeded();
        await select.selectOption({ label: '办公（3）' });
        return select;
      },
      text: '术语和对应译法都必须唯一。',
    },
  ];

  it.each(cases)('shows $name beside its control', async ({ handlers, act, text }) => {
    opened = await openPage(session, { size: { width: 900, height: 480 } });
    const page = opened.page;
    if (handlers) await page.evaluate(handlers);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('heading', { name: '翻译设置' }).waitFor();
    const control = await act(page);
    const feedback = page.locator('.feedback').getByText(text);
    await feedback.waitFor();
    const [view, near, shown] = await Promise.all([page.locator('main').boundingBox(), control.boundingBox(), feedback.boundingBox()]);
    expect(shown!.y).toBeGreaterThanOrEqual(view!.y);
    expect(shown!.y + shown!.height).toBeLessThanOrEqual(view!.y + view!.height);
    expect(Math.abs(shown!.y - near!.y)).toBeLessThan(120);
  });
});

describe('glossary deletion', () => {
  it('asks in the page, in Chinese, and deletes only when confirmed', async () => {
    const page = await open(() => {
      const library = { id: 'lib-1', name: '直播', terms: [{ source: 'OBS', target: '推流软件' }] };
      window.localStorage.setItem('parlox.glossaries.v1.zh.en', JSON.stringify([library]));
    });
    const native: string[] = [];
    page.on('dialog', (dialog) => {
      native.push(dialog.message());
      void dialog.dismiss();
    });
    const libraries = () => page.evaluate(() => JSON.parse(window.localStorage.getItem('parlox.glossaries.v1.zh.en') ?? '[]').length);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByLabel('使用术语库').selectOption({ label: '直播（1）' });
    await page.getByRole('button', { name: '编辑词条' }).click();

    const question = page.getByRole('dialog', { name: '删除「直播」？' });
    await page.getByRole('button', { name: '删除库' }).click();
    await question.getByRole('button', { name: '取消' }).click();
    await expect.poll(() => question.count()).toBe(0);
    expect(await libraries()).toBe(1);

    await page.getByRole('button', { name: '删除库' }).click();
    await question.getByRole('button', { name: '删除' }).click();
    await expect.poll(libraries).toBe(0);
    await page.getByRole('button', { name: '新建术语库' }).waitFor();
    expect(native).toEqual([]);
  });
});

describe('copying the overlay address', () => {
  it('says "已复制", then offers "复制地址" again', async () => {
    const page = await open();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    await page.getByRole('button', { name: '复制地址' }).click();
    await page.getByRole('button', { name: '已复制' }).waitFor();
    await page.getByRole('button', { name: '复制地址' }).waitFor({ timeout: 5000 });
  });
});

describe('untrusted text', () => {
  it('shows markup in captions and history as text', async () => {
    const page = await open();
    const markup = '<img src=x onerror="window.__injected=1"><b>粗体</b>';
    await setSnapshot(page, {
      lines: [
        {
          id: 'voice-1',
          created: 0,
          source: markup,
          target: markup,
          speaker: 'peer',
          state: '<i>已出字幕</i>',
          reason: '<script>x</script>',
        },
      ],
      draft: '<u>草稿</u>',
    });
    const block = page.getByRole('region', { name: '双语字幕' });
    await block.getByText(markup).first().waitFor();
    await block.getByText('<u>草稿</u>').waitFor();
    await page.getByRole('button', { name: '会话记录' }).click();
    await page.getByText('<script>x</script>').waitFor();
    expect(await page.locator('main img, main b, main u, main script').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __injected?: number }).__injected)).toBeUndefined();
  });
});

describe('dock', () => {
  it('sends exactly one "ptt_down" then one "ptt_up" for a quick tap', async () => {
    const page = await open();
    await setSnapshot(page, { preferences: { sourceLanguage: 'zh', targetLanguage: 'en', glossary: [], voiceId: '', talkMode: 'hold' } });
    const hold = page.getByRole('button', { name: '按住说话', exact: true });
    await hold.waitFor();
    await page.getByText('F4', { exact: true }).waitFor();
    await hold.hover();
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => actions(page)).toEqual(['ptt_down', 'ptt_up']);
  });

  it('hides the F4 key cap in continuous mode even with the key registered', async () => {
    const page = await open();
    await page.getByRole('group', { name: '说话模式' }).waitFor();
    expect(await page.getByText('F4', { exact: true }).count()).toBe(0);
  });

  it('mutes with Ctrl+Shift+M and starts with Ctrl+Shift+R', async () => {
    const page = await open();
    await page.getByRole('button', { name: '开始翻译' }).waitFor();
    await page.keyboard.press('Control+Shift+M');
    await page.keyboard.press('Control+Shift+R');
    await expect.poll(() => actions(page)).toEqual(['mute', 'listen']);
  });

  it('keeps refreshing captions while a voice call hangs', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__shell.handlers.voice_refresh = () => new Promise(() => undefined);
    });
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '刷新云端音色' }).click();
    await page.getByRole('button', { name: '正在刷新…' }).waitFor();
    await setSnapshot(page, { draft: '仍在刷新' });
    await page.getByRole('button', { name: '返回实时翻译' }).first().click();
    await page.getByRole('region', { name: '双语字幕' }).getByText('仍在刷新').waitFor();
  });

  it('shows the step of a running clone', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__shell.handlers.voice_clone = () => new Promise(() => undefined);
      window.__shell.handlers.voice_clone_progress = () => ({ ok: { step: 'uploading' } });
    });
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByText('克隆声音').click();
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: '选择录音并克隆' }).click();
    await page.getByRole('button', { name: '正在上传录音…' }).waitFor();
  });
});

describe('dock delay', () => {
  const split = { queuedMs: 120, translationMs: 400, synthesisMs: 2480, recognitionMs: 350 };
  const live = { running: true, sentences: 4, medianMs: 1499, last: { delayMs: 3000, ...split } };
  const meter = (page: Page) => page.locator('.delay-meter');
  const figures = (page: Page) =>
    meter(page)
      .locator('.delay-figure')
      .evaluateAll((shown) =>
        shown.map((figure) => ({ text: (figure as HTMLElement).innerText.replace(/\s+/g, ' '), class: figure.className })),
      );

  it('shows the run’s delays in the studio view only, live by level, then dimmed until the next run', async () => {
    const page = await open();
    await page.getByRole('button', { name: '开始翻译' }).waitFor();
    expect(await meter(page).count()).toBe(0);

    await setSnapshot(page, { listening: true, runDelay: { running: true, sentences: 0 } });
    await expect
      .poll(() => figures(page))
      .toEqual([
        { text: '上句 —', class: 'delay-figure' },
        { text: '中位 —', class: 'delay-figure' },
      ]);

    await setSnapshot(page, { runDelay: live });
    await expect
      .poll(() => figures(page))
      .toEqual([
        { text: '上句 3.00 s', class: 'delay-figure late' },
        { text: '中位 1.49 s', class: 'delay-figure prompt' },
      ]);
    expect(await meter(page).getAttribute('aria-label')).toBe('本次收音的译音延迟：上句 3.00 s（过慢），中位 1.49 s（顺畅），共 4 句');
    await meter(page).hover();
    const tip = meter(page).getByRole('tooltip');
    await tip.waitFor();
    const text = (await tip.innerText()).replace(/\s+/g, ' ');
    for (const stage of ['排队 120 ms', '翻译 400 ms', '合成 2.48 s', '识别（定稿前） 350 ms', '上句 3.00 s', '中位（共 4 句） 1.49 s'])
      expect(text).toContain(stage);

    await setSnapshot(page, { listening: false, runDelay: { ...live, running: false } });
    await expect.poll(() => meter(page).getAttribute('class')).toBe('delay-meter idle');
    expect(await figures(page)).toEqual([
      { text: '上句 3.00 s', class: 'delay-figure' },
      { text: '中位 1.49 s', class: 'delay-figure' },
    ]);

    await page.getByRole('button', { name: '会话记录' }).click();
    await page.getByRole('heading', { name: '会话记录', exact: true }).waitFor();
    expect(await meter(page).count()).toBe(0);
  });

  // What the streamer sees, pixel by pixel: each level in its own colour, readable on the
  // dock's dark background, and no colour at all once the run is over.
  it('draws each level in its own readable colour', async () => {
    const page = await open();
    const colours = { prompt: 'rgb(62, 207, 142)', slow: 'rgb(245, 184, 75)', late: 'rgb(255, 95, 95)' };
    const shown = async (runDelay: unknown) => {
      await setSnapshot(page, { listening: true, runDelay });
      await page.waitForTimeout(400);
      const shot = (await meter(page).screenshot()).toString('base64');
      return page.evaluate(
        async ({ shot, colours }) => {
          const image = new Image();
          image.src = `data:image/png;base64,${shot}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext('2d')!;
          context.drawImage(image, 0, 0);
          const pixels = context.getImageData(0, 0, image.width, image.height).data;
          const counts: Record<string, number> = {};
          for (const [level, colour] of Object.entries(colours)) {
            const [r, g, b] = colour.match(/\d+/g)!.map(Number);
            counts[level] = 0;
            for (let i = 0; i < pixels.length; i += 4)
              if (Math.abs(pixels[i]! - r!) + Math.abs(pixels[i + 1]! - g!) + Math.abs(pixels[i + 2]! - b!) < 60) counts[level] += 1;
          }
          return counts;
        },
        { shot, colours },
      );
    };
    const drawn = (counts: Record<string, number>) => Object.keys(counts).filter((level) => counts[level]! > 8);

    expect(drawn(await shown(live))).toEqual(['prompt', 'late']);
    expect(drawn(await shown({ ...live, medianMs: 2000, last: { ...live.last, delayMs: 1500 } }))).toEqual(['slow']);
    expect(drawn(await shown({ ...live, running: false }))).toEqual([]);

    // Contrast of every figure's colour on the meter's own background (4.5:1 for small text).
    const contrast = (rgb: string, background: string) => {
      const luminance = (colour: string) => {
        const [r, g, b] = colour
          .match(/\d+/g)!
          .slice(0, 3)
          .map((value) => {
            const channel = Number(value) / 255;
            return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
          });
        return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
      };
      const [light, dark] = [luminance(rgb), luminance(background)].sort((a, b) => b - a);
      return (light! + 0.05) / (dark! + 0.05);
    };
    for (const runDelay of [live, { ...live, medianMs: 2000 }, { ...live, running: false }]) {
      await setSnapshot(page, { runDelay });
      await page.waitForTimeout(300);
      const styles = await meter(page).evaluate((element) => ({
        background: getComputedStyle(element).backgroundColor,
        figures: Array.from(element.querySelectorAll('.delay-figure'), (figure) => getComputedStyle(figure).color),
      }));
      for (const colour of styles.figures) expect(contrast(colour, styles.background)).toBeGreaterThanOrEqual(4.5);
    }
  });
});

describe('audio view on Linux', () => {
  it('names the null sink, leaves out the Windows note and saves keys to the keyring', async () => {
    const page = await open();
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    await page.getByText(/module-null-sink/).waitFor();
    expect(await page.getByText(/Windows/).count()).toBe(0);
    await page.getByLabel('API Key').fill(' sk-test ');
    await page.getByRole('button', { name: '保存凭证' }).click();
    await page.getByText('已保存到系统密钥环。').waitFor();
    const sent = await page.evaluate(
      () => window.__shell.calls.find((call) => (call.args.command as { action?: string })?.action === 'speech_key')?.args,
    );
    expect(sent).toEqual({ command: { action: 'speech_key', id: 'minimax-speech', key: ' sk-test ' } });
    // A local server's slot needs no key, so it is neither the one offered first nor "to do".
    const slots = await page
      .locator('select', { has: page.locator('option[value="fun-asr"]') })
      .locator('option')
      .allTextContents();
    expect(slots).toEqual(['fun-asr · 已配置', 'openai-compatible · Key 可选', 'minimax-speech · 待配置']);
  });

  it('shows the delay of a line and its split on hover', async () => {
    const page = await open();
    await setSnapshot(page, {
      lines: [
        {
          id: 'voice-1',
          created: 0,
          source: '你好',
          target: 'Hello',
          speaker: 'me',
          state: '已出字幕',
          reason: '',
          latency: { delayMs: 780, recognitionMs: 420, queuedMs: 0, translationMs: 180, synthesisMs: 600 },
        },
      ],
    });
    await page.getByRole('button', { name: '会话记录' }).click();
    // The delay from the final text to the first sample of speech, not the time since the
    // session began; a wait of nothing is not shown, and recognition is set apart.
    const chip = page.locator('.history-head > .latency');
    expect((await chip.innerText()).trim()).toBe('780 ms');
    expect(await chip.getAttribute('aria-label')).toBe('延迟 780 ms（翻译 180 ms · 合成 600 ms · 识别（定稿前） 420 ms）');
    await page.locator('.history-entry').hover();
    const tip = page.getByRole('tooltip');
    await tip.waitFor();
    expect((await tip.innerText()).replace(/\s+/g, ' ')).toBe('翻译 180 ms 合成 600 ms 识别（定稿前） 420 ms');
  });
});

describe('captions out of the console', () => {
  const line = {
    id: 'voice-1',
    created: 0,
    source: '你好',
    target: 'Hello',
    speaker: 'me',
    state: '已出字幕',
    reason: '',
    latency: { delayMs: 1000, recognitionMs: 300, queuedMs: 220, translationMs: 180, synthesisMs: 600 },
  };

  it('offers a virtual cable when there is none, selects it, and removes its own', async () => {
    const page = await open(() => {
      const shell = window.__shell;
      shell.snapshot.outputs = [{ id: 'speakers', name: '扬声器', kind: 'render', isVirtualCable: false }];
      shell.snapshot.outputId = '';
      const cable = { id: 'parlox_virtual_cable', name: 'Parlox Virtual Cable', kind: 'render', isVirtualCable: true };
      shell.handlers.create_virtual_cable = () => {
        (shell.snapshot.outputs as unknown[]).push(cable);
        return { ok: cable };
      };
      shell.handlers['studio:output'] = (args) => {
        shell.snapshot.outputId = (args.command as { id: string }).id;
        return { ok: JSON.parse(JSON.stringify(shell.snapshot)) };
      };
      shell.handlers.remove_virtual_cable = () => ({ error: '移除虚拟声卡失败：没有设备 parlox_virtual_cable' });
    });
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    await page.getByRole('button', { name: '创建虚拟声卡' }).click();
    await page.getByRole('button', { name: '移除虚拟声卡' }).waitFor();
    expect(await page.getByRole('button', { name: '创建虚拟声卡' }).count()).toBe(0);
    expect(await page.getByLabel('译音输出').inputValue()).toBe('parlox_virtual_cable');
    expect(await actions(page)).toEqual(['output']);

    // A refusal is shown where the button is; a success goes back to offering one.
    await page.getByRole('button', { name: '移除虚拟声卡' }).click();
    await page.getByText('移除虚拟声卡失败：没有设备 parlox_virtual_cable').waitFor();
    await page.evaluate(() => {
      const shell = window.__shell;
      shell.handlers.remove_virtual_cable = (args) => {
        shell.snapshot.outputs = (shell.snapshot.outputs as { id: string }[]).filter((device) => device.id !== args.id);
        return { ok: null };
      };
    });
    await page.getByRole('button', { name: '移除虚拟声卡' }).click();
    await page.getByRole('button', { name: '创建虚拟声卡' }).waitFor();
    const removed = await page.evaluate(() =>
      window.__shell.calls.filter((call) => call.command === 'remove_virtual_cable').map((call) => call.args),
    );
    expect(removed).toEqual([{ id: 'parlox_virtual_cable' }, { id: 'parlox_virtual_cable' }]);
  });

  it('leaves a cable it did not make alone', async () => {
    const page = await open();
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    await page.getByText(/module-null-sink/).waitFor();
    expect(await page.getByRole('button', { name: /虚拟声卡/ }).count()).toBe(0);
  });

  it('exports the history as a caption file and says where it went', async () => {
    const page = await open(() => {
      window.__shell.handlers.export_captions = (args) =>
        args.format === 'vtt' ? { ok: { path: '/home/user/直播.vtt' } } : { error: '导出字幕失败：替换文件失败：Permission denied' };
    });
    await setSnapshot(page, { lines: [line] });
    await page.getByRole('button', { name: '会话记录' }).click();
    await page.getByRole('button', { name: '导出 WebVTT' }).click();
    await page.getByText('已导出到 /home/user/直播.vtt').waitFor();
    await page.getByRole('button', { name: '导出 SRT' }).click();
    await page.getByText('导出字幕失败：替换文件失败：Permission denied').waitFor();
    expect(await page.getByText('已导出到').count()).toBe(0);

    // A cancelled dialog says nothing.
    await page.evaluate(() => {
      window.__shell.handlers.export_captions = () => ({ ok: null });
    });
    await page.getByRole('button', { name: '导出 SRT' }).click();
    await expect.poll(() => page.locator('.history-export .feedback').count()).toBe(0);
    const formats = await page.evaluate(() =>
      window.__shell.calls.filter((call) => call.command === 'export_captions').map((call) => call.args),
    );
    expect(formats).toEqual([{ format: 'vtt' }, { format: 'srt' }, { format: 'srt' }]);
  });

  it('draws the split of each delay as a small bar', async () => {
    const page = await open();
    await setSnapshot(page, { lines: [line, { ...line, id: 'voice-2', latency: undefined }] });
    await page.getByRole('button', { name: '会话记录' }).click();
    const bars = page.locator('.history-head > .latency > .latency-bar');
    await expect.poll(() => bars.count()).toBe(1);
    const widths = await bars.first().evaluate((bar) => Array.from(bar.children, (part) => part.getBoundingClientRect().width));
    // The wait, translation and synthesis: the parts of the delay, recognition not among them.
    expect(widths).toHaveLength(3);
    expect(widths[0]).toBeGreaterThan(widths[1]);
    expect(widths[2]).toBeGreaterThan(widths[0]);
  });

  it('shows the overlay address for OBS with a copy button', async () => {
    const page = await open();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.getByRole('button', { name: '设置' }).click();
    await page.getByRole('button', { name: '音频设备' }).click();
    const address = page.getByLabel('字幕叠加地址');
    await expect.poll(() => address.inputValue()).toBe('http://127.0.0.1:47631/captions?token=0123456789abcdef0123456789abcdef');
    await page.getByRole('button', { name: '复制地址' }).click();
    await page.getByRole('button', { name: '已复制' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(await address.inputValue());

    // A new address replaces the old one in the field, ready to copy again.
    await page.getByRole('button', { name: '生成新地址' }).click();
    await expect.poll(() => address.inputValue()).toBe('http://127.0.0.1:47631/captions?token=fedcba9876543210fedcba9876543210');
    await page.getByText('已生成新地址，旧地址不再可用。').waitFor();
    await page.getByRole('button', { name: '复制地址' }).waitFor();
  });
});
