import { expect, test } from '@playwright/test';
import { ADMIN, login, useEnglish } from './helpers';

test('a WPQR refers to a pWPS, keeps its results and attachments, and locks the pWPS', async ({ page }) => {
  await useEnglish(page);
  await login(page, ADMIN.username, ADMIN.password);
  // A preliminary WPS to qualify: a copy of the main road's document.
  const found = await (await page.request.get('/api/wps', { params: { search: 'WPS-E2E-001', sort_by: 'wps_nr', sort_dir: 'asc' } })).json();
  const pwps = await (await page.request.post(`/api/wps/${found.items[0].id}/duplicate?target_type=pwps`)).json();

  await page.goto('/documents?tab=wpqr');
  await page.getByTestId('new-document').click();
  await page.getByRole('menuitem', { name: /WPQR/ }).click();
  await page.locator('[data-field="wpqr_nr"]').fill('WPQR-E2E-7');
  await page.locator('[data-field="manufacturer"]').fill('Kesselbau Nord GmbH');
  await page.locator('[data-field="pwps_ref"]').fill(pwps.wps_nr);
  await expect(page.getByRole('link', { name: `Open ${pwps.wps_nr}` })).toBeVisible();
  await page.locator('[data-field="welding_processes"]').fill('141, 135');
  await page.getByTestId('tensile-add').click();
  const row = page.getByTestId('tensile-row').first();
  await row.locator('[data-cell="specimen"]').fill('T1');
  await row.locator('[data-cell="rm"]').fill('512');
  await row.locator('[data-cell="result"]').fill('passed');
  await page.getByTestId('save').click();
  await expect(page).toHaveURL(/\/wpqr\/\d+$/);
  const id = page.url().split('/').pop();

  const chooser = page.waitForEvent('filechooser');
  await page.getByTestId('attachment-upload').click();
  await (await chooser).setFiles({ name: 'tensile-report.txt', mimeType: 'text/plain', buffer: Buffer.from('Rm 512 MPa, fracture in parent metal') });
  await expect(page.getByTestId('attachment')).toHaveCount(1);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('tensile-report.txt').click()]);
  expect(download.suggestedFilename()).toBe('tensile-report.txt');

  await page.reload();
  await expect(page.locator('[data-field="welding_processes"]')).toHaveValue('141, 135');
  await expect(page.getByTestId('tensile-row').first().locator('[data-cell="rm"]')).toHaveValue('512');
  const stored = await (await page.request.get(`/api/wpqr/${id}`)).json();
  expect(stored.welding_processes).toEqual(['141', '135']);
  expect(stored.document_count).toBe(1);

  // The referenced pWPS is now locked: marked in the list and read-only in its editor.
  await page.goto('/documents');
  await page.getByTestId('search').fill(pwps.wps_nr);
  await expect(page.getByTestId('document-row')).toHaveCount(1);
  await expect(page.getByTestId('lock-mark')).toBeVisible();
  await page.getByTestId('document-row').click();
  await expect(page.getByText('A WPQR refers to this document')).toBeVisible();
  await expect(page.getByTestId('save')).toHaveCount(0);

  // Attachment removed again
  await page.goto(`/wpqr/${id}`);
  await page.getByTestId('attachment').getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByTestId('attachment')).toHaveCount(0);
});
