import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vite';

// The desktop program embeds a fixed list of files, so nothing carries a content hash.
const flagLicence = (): Plugin => ({
  name: 'parlox-flag-licence',
  generateBundle() {
    const require = createRequire(import.meta.url);
    const licence = require
      .resolve('country-flag-emoji-polyfill/dist/TwemojiCountryFlags.woff2')
      .replace(/dist\/TwemojiCountryFlags\.woff2$/, 'LICENSE.md');
    this.emitFile({ type: 'asset', fileName: 'flags-LICENSE.md', source: readFileSync(licence) });
  },
});

// A classic deferred script: module scripts on the shell's own URI scheme would need CORS
// support from the web view, and the page has no use for modules at run time.
const classicScript = (): Plugin => ({
  name: 'parlox-classic-script',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/<script type="module" crossorigin/g, '<script defer').replace(/ crossorigin/g, ''),
  },
});

// The page a refused overlay address gets: plain markup beside the overlay's files.
const refusedPage = (): Plugin => ({
  name: 'parlox-overlay-refused',
  generateBundle() {
    this.emitFile({ type: 'asset', fileName: 'overlay-refused.html', source: readFileSync('src/overlay/refused.html') });
  },
});

// Two pages, built one after the other into the same folder: the console (the default
// mode) and, with `--mode overlay`, the captions overlay that the program serves to OBS.
// Each is one classic script, and a build of one input makes no shared chunks.
export default defineConfig(({ mode }) => {
  const overlay = mode === 'overlay';
  const name = overlay ? 'overlay' : 'app';
  return {
    base: './',
    plugins: overlay ? [refusedPage(), classicScript()] : [flagLicence(), classicScript()],
    build: {
      outDir: process.env.PARLOX_UI_OUT || 'dist',
      // The console's build comes first and starts from an empty folder.
      emptyOutDir: !overlay,
      assetsInlineLimit: 0,
      modulePreload: false,
      cssCodeSplit: false,
      target: 'es2022',
      rollupOptions: {
        input: overlay ? 'overlay.html' : 'index.html',
        output: {
          format: 'iife',
          entryFileNames: `${name}.js`,
          assetFileNames: (asset) =>
            asset.names[0]?.endsWith('.css') ? `${name}.css` : asset.names[0]?.endsWith('.woff2') ? 'flags.woff2' : '[name][extname]',
        },
      },
    },
  };
});
