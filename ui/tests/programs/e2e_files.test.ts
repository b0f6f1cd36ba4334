import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, type Session } from '../page/harness';

// The files parlox-e2e leaves beside its report, read by the browser's own parsers: the
// captions as a WebVTT text track of a <video>, the latency chart as an SVG image.
const e2e = process.env.PARLOX_E2E;
const run = promisify(execFile);

// Sentences whose texts hold everything WebVTT would take for markup.
const markupTranscript = {
  sentences: [
    { text: '我们用 <b>OBS</b> & 朋友 --> 一起玩。', durationMs: 3000, translation: 'We play with <b>OBS</b> & friends --> together.' },
    { text: '谢谢。', durationMs: 2000, translation: 'Thanks.' },
  ],
};

interface Cue {
  start: number;
  end: number;
  text: string; // as the browser shows it
}

const origin = 'http://e2e-files.test';

// Opens a page of the files' own origin whose video has the VTT as its text track.
async function openFiles(session: Session, folder: string): Promise<Page> {
  const page = await session.browser.newPage();
  await page.route(`${origin}/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    if (name === 'index.html') {
      await route.fulfill({ contentType: 'text/html', body: '<video><track kind="subtitles" src="captions.vtt" default></video>' });
      return;
    }
    const types: Record<string, string> = { 'captions.vtt': 'text/vtt', 'latency.svg': 'image/svg+xml' };
    if (!types[name]) return route.fulfill({ status: 404 });
    await route.fulfill({ contentType: types[name], body: await readFile(join(folder, name)) });
  });
  await page.goto(`${origin}/index.html`);
  return page;
}

async function cuesOf(page: Page): Promise<Cue[]> {
  return page.evaluate(async () => {
    const element = document.querySelector('track')!;
    if (element.readyState !== HTMLTrackElement.LOADED) {
      await new Promise((resolve, reject) => {
        element.addEventListener('load', resolve);
        element.addEventListener('error', () => reject(new Error('the track did not load')));
      });
    }
    return Array.from(element.track.cues ?? [], (cue) => ({
      start: cue.startTime,
      end: cue.endTime,
      text: (cue as VTTCue).getCueAsHTML().textContent ?? '',
    }));
  });
}

// The "at (ms)" of each final caption in report.md's caption table: when the sentence ended.
function captionTimes(report: string): number[] {
  return [...report.matchAll(/^\| \d+ \| (\d+) \|/gm)].map((match) => Number(match[1]));
}

describe.skipIf(!e2e)('parlox-e2e files in the browser', () => {
  let session: Session;
  let demo: string;
  let marked: string;

  beforeAll(async () => {
    demo = await mkdtemp(join(tmpdir(), 'parlox-e2e-files-'));
    marked = await mkdtemp(join(tmpdir(), 'parlox-e2e-marks-'));
    const transcript = join(marked, 'transcript.json');
    await writeFile(transcript, JSON.stringify(markupTranscript));
    // In real time, so each sentence lasts as long as it is spoken.
    await run(e2e!, ['--out', demo]);
    await run(e2e!, ['--fast', '--demo-voice', 'tone', '--transcript', transcript, '--out', marked]);
    session = await launch();
  });

  afterAll(async () => {
    await session?.close();
    await rm(demo, { recursive: true, force: true });
    await rm(marked, { recursive: true, force: true });
  });

  it('loads the demo captions as a text track, timed as the sentences went', async () => {
    const page = await openFiles(session, demo);
    const cues = await cuesOf(page);
    expect(cues.map((cue) => cue.text)).toEqual([
      '大家好，欢迎来到直播间。\nHello everyone, welcome to the live stream.',
      '今天我们用 OBS 一起玩新游戏。\nToday we are playing a new game together with OBS.',
      '喜欢的话请点个关注。\nIf you like it, please give us a follow.',
    ]);
    const ends = captionTimes(await readFile(join(demo, 'report.md'), 'utf8'));
    expect(cues.map((cue) => Math.round(cue.end * 1000))).toEqual(ends);
    for (const [index, cue] of cues.entries()) {
      expect(cue.start).toBeLessThan(cue.end);
      if (index > 0) expect(cue.start).toBeGreaterThanOrEqual(cues[index - 1].end);
    }
    await page.close();
  });

  it('keeps markup characters in a caption as text', async () => {
    const page = await openFiles(session, marked);
    const cues = await cuesOf(page);
    expect(cues.map((cue) => cue.text)).toEqual([
      '我们用 <b>OBS</b> & 朋友 --> 一起玩。\nWe play with <b>OBS</b> & friends --> together.',
      '谢谢。\nThanks.',
    ]);
    await page.close();
  });

  it('draws the latency chart with one bar per spoken sentence', async () => {
    const page = await openFiles(session, demo);
    const chart = await page.evaluate(async () => {
      const text = await (await fetch('latency.svg')).text();
      const parsed = new DOMParser().parseFromString(text, 'image/svg+xml');
      const image = new Image();
      image.src = 'latency.svg';
      await image.decode();
      return {
        errors: parsed.getElementsByTagName('parsererror').length,
        bars: Array.from(parsed.querySelectorAll('g.sentence'), (bar) => bar.querySelectorAll('rect').length),
        width: image.naturalWidth,
      };
    });
    expect(chart.errors).toBe(0);
    expect(chart.bars).toHaveLength(3);
    for (const parts of chart.bars) expect(parts).toBeGreaterThan(0);
    expect(chart.width).toBe(760);
    await page.close();
  });
});
