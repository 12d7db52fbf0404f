// Lint of the front end, its tests and the JavaScript tests and benchmarks beside the native code.
// Run from the repository root: npx --prefix web eslint -c web/eslint.config.js (scripts/lint does).
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import globals from 'globals';

export default [
  { ignores: ['web/dist/**', 'web/dist-dev/**', 'web/node_modules/**', 'build*/**'] },
  js.configs.recommended,
  importPlugin.flatConfigs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
    },
    settings: {
      'import/resolver': { node: { extensions: ['.js', '.mjs'] } },
    },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      'import/no-cycle': 'error',
      'import/no-self-import': 'error',
      'import/no-useless-path-segments': 'error',
      'import/extensions': ['error', 'ignorePackages'],
      'import/first': 'error',
      'import/no-duplicates': 'error',
      // Vite publishes only an exports map, which this resolver does not read.
      'import/no-unresolved': ['error', { ignore: ['^vite$', '^virtual:'] }],
    },
  },
  {
    // The page: browser globals and the build's defines.
    files: ['web/src/**/*.js'],
    languageOptions: {
      // The build's defines are declared with a global comment in each file that reads one.
      globals: globals.browser,
    },
  },
  {
    // Tests, tools and benchmarks run in node; page tests also hand functions to the browser.
    files: ['web/test/**', 'web/scripts/**', 'web/*.js', 'tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
