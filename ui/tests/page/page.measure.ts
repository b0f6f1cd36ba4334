import { afterAll, beforeAll, test } from 'vitest';
import { launch, openPage, type Session } from './harness';

// Not a check: prints how long the page takes to show its first snapshot and how much CPU
// it uses while a scripted live run changes the snapshot every 200 ms.
let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(() => session.close());

test('first snapshot on screen', async () => {
  const samples: number[] = [];
  for (let i = 0; i < 5; i++) {
    const { page } = await openPage(session, {
      setup: () => {
        // The dock appears with the first snapshot; the frame after it is on screen.
        new MutationObserver((_, observer) => {
          if (document.querySelector('footer.dock')) {
            observer.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => ((window as { __shown?: number }).__shown = performance.now())));
          }
        }).observe(document, { childList: true, subtree: true });
      },
    });
    await page.waitForFunction(() => (window as { __shown?: number }).__shown !== undefined);
    samples.push(
      await page.evaluate(() => {
        const navigation = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
        return (window as { __shown?: number }).__shown! - navigation.domContentLoadedEventStart;
      }),
    );
    await page.context().close();
  }
  samples.sort((a, b) => a - b);
  console.log(
    `first snapshot on screen after the page loaded (DOMContentLoaded): median ${samples[2]!.toFixed(0)} ms (${samples.map((ms) => ms.toFixed(0)).join(', ')})`,
  );
});

test('CPU during a live run', async () => {
  const { page } = await openPage(session, {
    setup: () => {
      const speech = '大家好欢迎来到今天的直播间我们马上开始介绍新品起订量是一百件交货期两周';
      const snapshot = window.__shell.snapshot;
      const lines: unknown[] = [];
      for (let i = 0; i < 60; i++) {
        lines.push({
          id: `voice-${i}`,
          created: Date.now() - (60 - i) * 5000,
          source: speech.slice(0, 20),
          target: 'Hello everyone, welcome to the stream.',
          sourceLanguage: 'zh',
          targetLanguage: 'en',
          speaker: i % 3 ? 'me' : 'peer',
          state: '已出字幕',
          reason: '',
          latency: { delayMs: 700, recognitionMs: 400, queuedMs: 0, translationMs: 200, synthesisMs: 500 },
        });
      }
      Object.assign(snapshot, { lines, listening: true, muted: false, peerStatus: '听译中', peerAppId: '4242-1' });
      let tick = 0;
      setInterval(() => {
        tick += 1;
        snapshot.level = 0.02 + Math.random() * 0.2;
        snapshot.draft = speech.slice(0, tick % 30);
        if (tick % 30 === 0) {
          lines.push({
            id: `voice-${60 + tick}`,
            created: Date.now(),
            source: speech,
            target: 'Hello everyone, welcome to the stream.',
            sourceLanguage: 'zh',
            targetLanguage: 'en',
            speaker: 'me',
            state: '已出字幕',
            reason: '',
          });
          if (lines.length > 200) lines.shift();
        }
      }, 200);
    },
  });
  await page.getByRole('region', { name: '双语字幕' }).waitFor();
  const client = await page.context().newCDPSession(page);
  await client.send('Performance.enable');
  const browserClient = await session.browser.newBrowserCDPSession();
  const busy = async () => {
    const { metrics } = await client.send('Performance.getMetrics');
    return metrics.find((metric) => metric.name === 'TaskDuration')!.value;
  };
  const processes = async () => {
    const info = (await browserClient.send('SystemInfo.getProcessInfo')) as {
      processInfo: { type: string; id: number; cpuTime: number }[];
    };
    return info.processInfo;
  };
  await page.waitForTimeout(2000);
  const seconds = 20;
  const busyBefore = await busy();
  const before = await processes();
  await page.waitForTimeout(seconds * 1000);
  const busyAfter = await busy();
  const after = await processes();
  // The main thread runs what the page itself does (script, style, layout, painting); the
  // rest of the renderer and the GPU process are the browser compositing and rastering it,
  // which another engine (the desktop's web view) does its own way.
  console.log(
    `page CPU (renderer main thread, the figure held against the target of 2 %): ${(((busyAfter - busyBefore) / seconds) * 100).toFixed(2)} % of one core over ${seconds} s`,
  );
  for (const process of after) {
    const start = before.find((earlier) => earlier.id === process.id);
    if (start) console.log(`  ${process.type} process: ${(((process.cpuTime - start.cpuTime) / seconds) * 100).toFixed(2)} % of one core`);
  }
  await page.context().close();
});
