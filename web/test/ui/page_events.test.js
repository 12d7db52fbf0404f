// Which links the page hands to the system's browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outsideLink } from '../../src/ui/page_events.js';

const link = (href, download = false) => ({
  getAttribute: (n) => (n === 'href' ? href : null),
  hasAttribute: (n) => n === 'download' && download,
});

test('every http or https address that is not a download is an outside link', () => {
  const cases = [
    ['https://example.org/a', false, true],
    ['http://example.org', false, true],
    ['HTTPS://EXAMPLE.ORG', false, true],
    [' https://example.org', false, true],
    ['https://example.org/f.zip', true, false],
    ['blob:http://127.0.0.1/x', true, false],
    ['blob:http://127.0.0.1/x', false, false],
    ['data:,x', false, false],
    ['javascript:alert(1)', false, false],
    ['#top', false, false],
    ['/relative', false, false],
  ];
  for (const [href, download, want] of cases) assert.equal(outsideLink(link(href, download)), want, href);
});
