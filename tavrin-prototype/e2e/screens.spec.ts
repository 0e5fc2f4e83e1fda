import { expect, test, type Page } from '@playwright/test';
import { ADMIN, login, useEnglish } from './helpers';

// Pictures of every screen at the two common desktop sizes, for people to look at.
const SIZES = [
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
];

async function shoot(page: Page, name: string) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(400);
    await page.screenshot({ path: `e2e/output/screens/${name}-${size.width}x${size.height}.png` });
  }
}

test('screens', async ({ page }) => {
  test.setTimeout(240_000);
  await useEnglish(page);
  await page.goto('/login');
  await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
  await shoot(page, 'login');
  await login(page, ADMIN.username, ADMIN.password);
  await expect(page.getByTestId('stats-wps')).toBeVisible();
  await shoot(page, 'dashboard');

  await page.goto('/documents');
  await expect(page.getByTestId('document-row').first()).toBeVisible();
  await shoot(page, 'documents');
  await page.goto('/documents?tab=wpqr');
  await expect(page.getByTestId('document-row').first()).toBeVisible();
  await shoot(page, 'documents-wpqr');

  const list = await (await page.request.get('/api/wps', { params: { search: 'WPS-E2E-001', sort_by: 'wps_nr', sort_dir: 'asc' } })).json();
  const id = list.items[0].id;
  await page.goto(`/wps/${id}`);
  await expect(page.getByTestId('joint-preview').locator('img')).toBeVisible();
  await shoot(page, 'wps-editor');
  await page.locator('#sketch').scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollBy(0, -70));
  await shoot(page, 'wps-joint-sketch');
  await page.getByTestId('tab-sequence').click();
  await expect(page.getByTestId('sequence-pass')).toHaveCount(2);
  await shoot(page, 'wps-weld-sequence');
  await page.getByTestId('runs').scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollBy(0, -200));
  await shoot(page, 'wps-runs');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('#sketch').scrollIntoViewIfNeeded();
  await page.getByRole('tab', { name: 'Joint preparation' }).click();
  await page.getByTestId('joint-3d').click();
  await expect(page.getByTestId('joint-3d-view').locator('canvas')).toBeVisible();
  await page.waitForTimeout(1000);
  await shoot(page, 'wps-3d-view');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.getByTestId('pdf-preview').click();
  await expect(page.getByTestId('pdf-frame')).toBeVisible();
  await page.waitForTimeout(1500);
  await shoot(page, 'wps-pdf-preview');
  await page.keyboard.press('Escape');

  const wpqr = await (await page.request.get('/api/wpqr')).json();
  await page.goto(`/wpqr/${wpqr.items[0].id}`);
  await expect(page.getByTestId('editor-title')).toBeVisible();
  await shoot(page, 'wpqr-editor');
  await page.getByTestId('tensile').scrollIntoViewIfNeeded();
  await shoot(page, 'wpqr-results');

  for (const [name, path] of [['users', '/admin/users'], ['roles', '/admin/roles'], ['audit', '/admin/audit'], ['settings', '/admin/settings'], ['numbering', '/admin/numbering']]) {
    await page.goto(path);
    await page.waitForLoadState('networkidle');
    await shoot(page, name);
  }
  await page.goto('/admin/roles');
  await page.getByTestId('role-editor').getByRole('button', { name: 'Edit' }).click();
  await expect(page.getByRole('dialog')).toBeVisible();
  await shoot(page, 'role-dialog');
  await page.keyboard.press('Escape');

  await page.goto('/documents');
  await page.getByTestId('new-document').click();
  await shoot(page, 'documents-new-menu');
  await page.keyboard.press('Escape');
  await page.getByTestId('folder-Boiler shop').hover();
  await page.getByTestId('folder-all').click();
});
