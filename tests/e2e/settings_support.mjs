// What the settings page tests share: opening an item of the side menu.
import { chromiumPage } from './page_support.mjs';
import { waitIn } from './login_flow.mjs';

export async function openMenuItem(page, label) {
  await page.click('#burger');
  await waitIn(chromiumPage(page), 'the menu', () => document.querySelector('#drawer.open .dr-panel') !== null);
  await page.locator('#drawer').getByText(label, { exact: true }).click();
}
