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

export default defineConfig({
  base: './',
  plugins: [flagLicence(), classicScript()],
  build: {
    outDir: process.env.PARLOX_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        format: 'iife',
        entryFileNames: 'app.js',
        assetFileNames: (asset) =>
          asset.names[0]?.endsWith('.css') ? 'app.css' : asset.names[0]?.endsWith('.woff2') ? 'flags.woff2' : '[name][extname]',
      },
    },
  },
});
