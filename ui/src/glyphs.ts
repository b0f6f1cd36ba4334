// Whether the page's fonts draw a text, letter by letter. A machine without a script's font
// draws boxes for its letters; a name shown that way tells the user nothing.

const SIZE = 32;
const drawn = new Map<string, boolean>();
let pad: { context: CanvasRenderingContext2D; missing: string } | null | undefined;

function picture(context: CanvasRenderingContext2D, text: string): string {
  context.clearRect(0, 0, SIZE, SIZE);
  context.fillText(text, 4, SIZE - 8);
  return context.getImageData(0, 0, SIZE, SIZE).data.join();
}

function setUp(font: string): typeof pad {
  const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.canvas.width = SIZE;
  context.canvas.height = SIZE;
  context.font = `20px ${font}`;
  // A private-use character of the last plane: no font has it, so it shows what a missing
  // letter looks like in this font.
  return { context, missing: picture(context, '\u{10FFFD}') };
}

// True when every letter of `text` looks different from a missing one in `font` (a CSS font
// family list); true as well where the page cannot tell.
export function drawable(text: string, font: string): boolean {
  if (pad === undefined) pad = setUp(font);
  if (!pad) return true;
  for (const letter of text.match(/\p{L}/gu) ?? []) {
    let known = drawn.get(letter);
    if (known === undefined) {
      known = picture(pad.context, letter) !== pad.missing;
      drawn.set(letter, known);
    }
    if (!known) return false;
  }
  return true;
}
