import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { launch, openPage, type Session } from './harness';

// Not a check: a tour of the console for people to look at.
const out = process.env.PARLOX_UI_SHOTS ?? join(import.meta.dirname, '../../../artifacts/ui');
let session: Session;

beforeAll(async () => {
  mkdirSync(out, { recursive: true });
  session = await launch();
});
afterAll(() => session.close());

const now = Date.UTC(2026, 10, 23, 12, 30, 0);
const lines = [
  {
    id: 'voice-1',
    created: now - 60000,
    source: '大家好，欢迎来到今天的直播间。',
    target: 'Hello everyone, welcome to today’s live stream.',
    sourceLanguage: 'zh',
    targetLanguage: 'en',
    speaker: 'me',
    state: '已出字幕',
    reason: '',
    latency: { delayMs: 870, recognitionMs: 420, queuedMs: 0, translationMs: 260, synthesisMs: 610 },
  },
  {
    id: 'voice-2',
    created: now - 40000,
    source: 'What is the minimum order quantity?',
    target: '最小起订量是多少？',
    sourceLanguage: 'en',
    targetLanguage: 'zh',
    speaker: 'peer',
    state: '已出字幕',
    reason: '',
    latency: { delayMs: 1140, recognitionMs: 380, queuedMs: 300, translationMs: 240, synthesisMs: 600 },
  },
  {
    id: 'voice-3',
    created: now - 20000,
    source: '起订量是一百件，交货期两周。',
    target: 'The minimum order quantity is 100 pieces, with a lead time of two weeks.',
    sourceLanguage: 'zh',
    targetLanguage: 'en',
    speaker: 'me',
    state: '已出字幕',
    reason: '',
    latency: { delayMs: 840, queuedMs: 0, translationMs: 300, synthesisMs: 540 },
  },
];

test('tour', { timeout: 60_000 }, async () => {
  const { page } = await openPage(session);
  await page.getByRole('button', { name: '开始翻译' }).waitFor();
  await page.screenshot({ path: join(out, '1-studio-idle.png') });

  await page.evaluate((lines) => {
    Object.assign(window.__shell.snapshot, {
      lines,
      draft: '样品费可以在下单后退还',
      listening: true,
      level: 0.12,
      muted: false,
      manuallyMuted: false,
      peerStatus: '听译中',
      peerAppId: '4242-1',
      runDelay: { running: true, sentences: 2, medianMs: 1600, last: lines[2]!.latency },
    });
  }, lines);
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(out, '2-studio-captions.png') });
  await page.locator('.delay-meter').hover();
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(out, '2b-dock-delay.png') });

  await page.getByRole('button', { name: '会话记录' }).click();
  await page.locator('.history-entry').first().hover();
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(out, '3-history.png') });

  await page.evaluate(() => Object.assign(window.__shell.snapshot, { listening: false, peerStatus: '', peerAppId: '', muted: true }));
  await page.getByRole('button', { name: '翻译设置' }).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, '4-translation.png') });
  await page.getByRole('button', { name: '新建术语库' }).click();
  await page.locator('#section-glossary').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, '4b-glossary-editor.png') });

  await page.getByRole('button', { name: '音频设备' }).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, '5-audio.png') });

  await page.getByRole('button', { name: '返回实时翻译' }).first().click();
  await page.getByRole('button', { name: /源语言/ }).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, '6-language-picker.png') });
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: /术语库/ }).click();
  await page.screenshot({ path: join(out, '7-glossary-menu.png') });

  await page.evaluate(() =>
    Object.assign(window.__shell.snapshot, {
      preferences: { ...(window.__shell.snapshot.preferences as object), talkMode: 'hold' },
      listening: true,
      level: 0.05,
    }),
  );
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(out, '7b-hold-mode.png') });

  const small = await openPage(session, { size: { width: 820, height: 600 } });
  // The last run's delays stay, dimmed, once it is over.
  await small.page.evaluate(
    (lines) =>
      Object.assign(window.__shell.snapshot, {
        lines,
        notice: '测试音已送至所选播放端。',
        runDelay: { running: false, sentences: 3, medianMs: 870, last: lines[2]!.latency },
      }),
    lines,
  );
  await small.page.waitForTimeout(500);
  await small.page.screenshot({ path: join(out, '7c-smallest-window.png') });

  const captions = await openPage(session, { shell: { label: 'captions', platform: 'linux' }, size: { width: 520, height: 210 } });
  await captions.page.evaluate((lines) => Object.assign(window.__shell.snapshot, { lines, draft: '样品费可以在下单后退还' }), lines);
  await captions.page.waitForTimeout(500);
  await captions.page.screenshot({ path: join(out, '8-captions.png') });
  await captions.page.evaluate(() => Object.assign(window.__shell.snapshot, { lines: [], draft: '' }));
  await captions.page.waitForTimeout(400);
  await captions.page.screenshot({ path: join(out, '9-captions-waiting.png') });

  const preview = await openPage(session, { shell: null });
  await preview.page.waitForTimeout(300);
  await preview.page.screenshot({ path: join(out, '10-preview.png') });
});
