// The captions overlay that OBS shows as a browser source: the newest lines of the live
// captions, streamed by the desktop program. Texts go in as text nodes and the look through
// the CSS object model, so nothing in the address or a caption can add markup or style rules.
import './overlay.css';

interface OverlayLine {
  id: string;
  source: string;
  target: string;
}

const query = new URLSearchParams(location.search);
const root = document.getElementById('captions')!;

const colour = (name: string): string | null => {
  const value = query.get(name);
  return value !== null && CSS.supports('color', value) ? value : null;
};

const size = Number(query.get('size'));
if (size >= 8 && size <= 300) document.body.style.setProperty('--size', `${size}px`);
const source = colour('color');
if (source) document.body.style.setProperty('--source', source);
const target = colour('translationColor') ?? source;
if (target) document.body.style.setProperty('--target', target);
const background = colour('background');
if (background) document.body.style.background = background;
const shown = query.get('show');
const show = shown === 'source' || shown === 'translation' ? shown : 'both';
const count = Math.min(10, Math.max(1, Math.trunc(Number(query.get('lines'))) || 2));

const paragraph = (kind: string, text: string): HTMLParagraphElement => {
  const p = document.createElement('p');
  p.className = kind;
  p.textContent = text;
  return p;
};

const isLine = (value: unknown): value is OverlayLine => {
  const line = value as OverlayLine;
  return typeof line === 'object' && line !== null && typeof line.source === 'string' && typeof line.target === 'string';
};

function render(captions: { lines?: unknown }): void {
  const lines = Array.isArray(captions.lines) ? captions.lines.filter(isLine) : [];
  const blocks: HTMLDivElement[] = [];
  for (const line of lines.slice(-count)) {
    const block = document.createElement('div');
    block.className = line.id === 'draft' ? 'line draft' : 'line';
    if (show !== 'translation' && line.source) block.append(paragraph('source', line.source));
    if (show !== 'source' && line.target) block.append(paragraph('target', line.target));
    if (block.childElementCount > 0) blocks.push(block);
  }
  root.replaceChildren(...blocks);
}

const events = new EventSource(`events?token=${encodeURIComponent(query.get('token') ?? '')}`);
events.onmessage = (event: MessageEvent<string>) => {
  try {
    render(JSON.parse(event.data));
  } catch {
    // A garbled event leaves the captions as they were.
  }
};
// The browser retries a dropped stream by itself (the program restarted: same address), but
// gives up on a refusal: the address was replaced. Loading it again shows the page that says
// where the new one is.
events.onerror = () => {
  if (events.readyState === EventSource.CLOSED) setTimeout(() => location.reload(), 5000);
};
