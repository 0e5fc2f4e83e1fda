import { readFile, writeFile } from 'node:fs/promises';
import { expect, test, type Page } from '@playwright/test';
import { ADMIN, VIEWER, login, useEnglish } from './helpers';

/** DD.MM.YYYY of today plus `days`, the date form of qualification records. */
function qualDate(days: number): string {
  const d = new Date();
  d.setDate(d.getDate() + days);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

async function shoot(page: Page, name: string, fullPage = false) {
  await page.waitForTimeout(300);
  await page.screenshot({ path: `e2e/output/screens/${name}-1366x768.png`, fullPage });
}

async function downloadedPdf(page: Page, trigger: () => Promise<void>): Promise<Buffer> {
  const [download] = await Promise.all([page.waitForEvent('download'), trigger()]);
  return readFile((await download.path())!);
}

test.describe.serial('welder register', () => {
  let welderId = 0;
  let qualId = 0;

  test('a new welder gets a portrait photo and a document', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.getByRole('link', { name: 'Welders' }).click();
    await page.getByTestId('new-welder').click();
    await page.locator('[data-field="name"]').fill('Jonas Keller');
    await page.locator('[data-field="welder_number"]').fill('K-17');
    await page.locator('[data-field="employer_name"]').fill('Kesselbau Nord GmbH');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/welders\/\d+$/);
    welderId = Number(page.url().split('/').pop());

    // A landscape picture is cropped to a 3:4 portrait in the browser before the upload.
    const picture = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 400;
      c.height = 300;
      const g = c.getContext('2d')!;
      g.fillStyle = '#3366aa';
      g.fillRect(0, 0, 400, 300);
      g.fillStyle = '#eecc99';
      g.beginPath();
      g.arc(200, 120, 60, 0, Math.PI * 2);
      g.fill();
      return c.toDataURL('image/png').split(',')[1];
    });
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('photo-upload').click();
    await (await chooser).setFiles({ name: 'keller.png', mimeType: 'image/png', buffer: Buffer.from(picture, 'base64') });
    await expect(page.getByTestId('crop-preview')).toBeVisible();
    await shoot(page, 'welder-photo-crop');
    await page.getByTestId('crop-save').click();
    await expect(page.getByTestId('welder-photo')).toBeVisible();
    const stored = await (await page.request.get(`/api/welders/${welderId}`)).json();
    expect(stored.photo_data).toMatch(/^data:image\/png;base64,/);
    const size = await page.evaluate(async (src: string) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, stored.photo_data);
    expect(size).toEqual([225, 300]);

    const docChooser = page.waitForEvent('filechooser');
    await page.getByTestId('document-upload').click();
    await (await docChooser).setFiles({ name: 'Sehtest 2026.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 eye test') });
    await expect(page.getByTestId('welder-document')).toHaveCount(1);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('Sehtest 2026.pdf').click()]);
    expect(download.suggestedFilename()).toBe('Sehtest 2026.pdf');

    // The list finds the welder by number and shows the portrait.
    await page.goto('/welders');
    await page.getByTestId('welder-search').fill('k-17');
    await expect(page.getByTestId('welder-row')).toHaveCount(1);
    await expect(page.getByTestId('welder-row').locator('img')).toBeVisible();
    await shoot(page, 'welders');
  });

  test('a qualification shows the designation and the range the server computes, and keeps an override', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto(`/welders/${welderId}`);
    await page.getByTestId('new-qualification').click();
    const fill = async (key: string, value: string) => page.locator(`[data-field="test_data.${key}"]`).fill(value);
    await fill('process', '135');
    await fill('product_type', 'P');
    await fill('joint_type', 'BW');
    // The parent material comes from the catalogue, with its group.
    await page.getByTestId('pick-base-metal').click();
    await page.getByTestId('catalogue-search').fill('S355');
    const metal = page.getByTestId('catalogue-row').filter({ hasText: 'S355' }).first();
    await expect(metal).toBeVisible();
    await metal.click();
    await expect(page.locator('[data-field="test_data.base_metal"]')).toHaveValue(/S355/);
    await expect(page.locator('[data-field="test_data.material_group"]')).not.toHaveValue('');
    await fill('filler_group', 'FM1');
    await fill('filler_type', 'S');
    await fill('thickness', '10');
    await fill('welding_position', 'PA');
    await fill('weld_details', 'ss nb');
    await fill('single_or_multi_layer', 'ml');
    await page.locator('[data-field="certificate_number"]').fill('ZP-2026-041');
    await page.locator('[data-field="test_date"]').fill(qualDate(-10));
    await page.locator('[data-field="valid_to"]').fill(qualDate(60));
    await page.locator('[data-field="examiner_name"]').fill('Dr. M. Brandt');
    // Computed by the server from the test piece: plate t = 10 mm qualifies 3 to 20 mm.
    await expect(page.getByTestId('range-thickness').getByTestId('range-computed')).toHaveText('3 – 20');
    await expect(page.locator('[data-field="range.thickness"]')).toHaveValue('3 – 20');
    await expect(page.locator('[data-field="range.weld_details"]')).toHaveValue(/ss nb/);
    await page.getByTestId('result-add').click();
    await page.getByTestId('result-row').locator('[data-cell="result"]').fill('passed');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/qualifications\/\d+$/);
    qualId = Number(page.url().split('/').pop());
    await expect(page.getByTestId('designation')).toHaveText('ISO 9606-1:2017 135 P BW FM1 S PA ss nb ml');

    // The user narrows the range by hand; a later change of the test data keeps that entry.
    await page.locator('[data-field="range.thickness"]').fill('3 – 12');
    await fill('welding_position', 'PB');
    await expect(page.locator('[data-field="range.welding_position"]')).not.toHaveValue('PA');
    await page.getByTestId('save').click();
    await expect(page.getByTestId('designation')).toHaveText('ISO 9606-1:2017 135 P BW FM1 S PB ss nb ml');
    const stored = await (await page.request.get(`/api/welders/${welderId}/qualifications/${qualId}`)).json();
    expect(stored.range_of_qualification.thickness).toBe('3 – 12');
    expect(stored.range_of_qualification.welding_position).toContain('PB');
    expect(stored.test_results).toEqual([{ visual_testing: 'passed' }]);
    await shoot(page, 'qualification-editor', true);
  });

  test('the reminder of a certificate inside the first threshold, dismissed and restored', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await expect(page.getByTestId('dashboard-reminder').first()).toBeVisible();
    await shoot(page, 'dashboard-reminders');
    await page.goto('/reminders');
    const row = page.locator(`[data-testid="reminder-row"][data-qualification="${qualId}"][data-type="certificate"]`);
    await expect(row).toContainText('Warning');
    await expect(row).toContainText('60');
    await shoot(page, 'reminders');
    await row.getByTestId('dismiss').click();
    await expect(row).toHaveCount(0);
    await page.getByRole('tab', { name: /Dismissed/ }).click();
    await row.getByTestId('restore').click();
    await expect(row).toHaveCount(0);
    await page.getByRole('tab', { name: /Current reminders/ }).click();
    await expect(row).toHaveCount(1);
    await page.getByRole('tab', { name: 'Thresholds' }).click();
    await expect(page.locator('[data-field="certificate_warning_days"]')).toHaveValue('90 days');
    await shoot(page, 'reminder-settings');
  });

  test('renewal, single and batch confirmation, original and certificate PDF', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto(`/welders/${welderId}/qualifications/${qualId}`);
    await page.getByTestId('renew').click();
    await page.locator('[data-field="renew-valid-to"]').fill(qualDate(730));
    await page.locator('[data-field="renew-examiner"]').fill('TÜV Nord');
    await page.getByTestId('renew-submit').click();
    await expect(page.getByTestId('renewal-row')).toHaveCount(1);
    await expect(page.locator('[data-field="valid_to"]')).toHaveValue(qualDate(730));

    await page.getByTestId('confirm').click();
    await page.locator('[data-field="confirm-body"]').fill('Schweißaufsicht K. Lang');
    await page.getByTestId('confirm-submit').click();
    await expect(page.getByTestId('confirmation-row')).toHaveCount(1);

    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('attachment-upload').click();
    await (await chooser).setFiles({ name: 'Original ZP-2026-041.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') });
    await expect(page.getByTestId('attachment-name')).toHaveText('Original ZP-2026-041.pdf');
    const pdf = await downloadedPdf(page, () => page.getByTestId('pdf-download').click());
    expect(pdf.subarray(0, 4).toString()).toBe('%PDF');
    expect(pdf.length).toBeGreaterThan(10_000);
    await writeFile('e2e/output/screens/qualification-certificate.pdf', pdf);

    // A second qualification; both are confirmed at once from the welder's list.
    const second = await (await page.request.post(`/api/welders/${welderId}/qualifications`, {
      data: { standard: 'ISO 9606', sub_standard: 1, test_data: { process: '141', product_type: 'T', joint_type: 'BW' }, test_date: qualDate(-160) },
    })).json();
    await page.goto(`/welders/${welderId}`);
    await expect(page.getByTestId('qualification-row')).toHaveCount(2);
    await page.getByTestId('qualification-select').nth(0).check();
    await page.getByTestId('qualification-select').nth(1).check();
    await page.getByTestId('batch-confirm').click();
    await page.locator('[data-field="confirm-body"]').fill('QS-Leitung');
    await page.getByTestId('confirm-submit').click();
    await expect(page.getByText('Qualifications confirmed: 2')).toBeVisible();
    for (const [id, count] of [[qualId, 2], [second.id, 1]]) {
      const q = await (await page.request.get(`/api/welders/${welderId}/qualifications/${id}`)).json();
      expect(q.confirmations).toHaveLength(count);
      expect(q.confirmations.at(-1).confirming_body).toBe('QS-Leitung');
    }
    await shoot(page, 'welder-editor', true);
  });

  test('an ASME WPQ with its certificate, and a WOPQ form', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto(`/welders/${welderId}`);
    await page.getByTestId('new-wpq').click();
    await page.locator('[data-field="certificate_number"]').fill('WPQ-A/17');
    await page.locator('[data-field="specification_base_metals"]').fill('SA-516 Gr. 70 to SA-516 Gr. 70');
    await page.locator('[data-field="wps_followed"]').fill('WPS-101, WPS-102');
    await page.locator('[data-cell="testing_variables.process.actual"]').fill('GTAW');
    await page.locator('[data-cell="testing_variables.process.range"]').fill('GTAW');
    await page.locator('[data-cell="testing_variables.position.actual"]').fill('6G');
    await page.locator('[data-cell="testing_variables.position.range"]').fill('All');
    await page.locator('[data-field="results.visual"]').fill('Acceptable');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/wpq\/\d+$/);
    const id = page.url().split('/').pop();
    const stored = await (await page.request.get(`/api/asme-wpq/${id}`)).json();
    expect(stored.testing_variables).toEqual({ process: { actual: 'GTAW', range: 'GTAW' }, position: { actual: '6G', range: 'All' } });
    expect(stored.wps_followed).toEqual(['WPS-101', 'WPS-102']);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('pdf-download').click()]);
    expect(download.suggestedFilename()).toBe('ASME_WPQ_WPQ-A_17.pdf');
    const pdf = await readFile((await download.path())!);
    expect(pdf.subarray(0, 4).toString()).toBe('%PDF');
    expect(pdf.length).toBeGreaterThan(10_000);
    await writeFile('e2e/output/screens/asme-wpq-certificate.pdf', pdf);
    await shoot(page, 'asme-wpq', true);

    await page.goto(`/welders/${welderId}/wopq/new`);
    await expect(page.getByTestId('variables-auto_variables')).toBeVisible();
    await shoot(page, 'asme-wopq', true);
    await page.goto(`/welders/${welderId}`);
    await expect(page.getByTestId('welder-wpq')).toContainText('WPQ-A/17');
  });

  test('a qualification is transferred to another welder as a template', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    const other = await (await page.request.post('/api/welders', { data: { name: 'Mira Novak', welder_number: 'N-03' } })).json();
    await page.goto(`/welders/${welderId}/qualifications/${qualId}`);
    await page.getByTestId('transfer').click();
    await page.getByTestId('transfer-target').fill('Novak');
    await page.getByRole('option', { name: /Mira Novak/ }).click();
    await page.getByTestId('transfer-submit').click();
    await expect(page).toHaveURL(new RegExp(`/welders/${other.id}/qualifications/\\d+$`));
    await expect(page.getByTestId('designation')).toHaveText('ISO 9606-1:2017 135 P BW FM1 S PB ss nb ml');
    await expect(page.locator('[data-field="certificate_number"]')).toHaveValue('');
    await expect(page.locator('[data-field="range.thickness"]')).toHaveValue('3 – 12');
  });

  test('a viewer reads the register but changes nothing; German screens', async ({ page }) => {
    await page.addInitScript(() => localStorage.setItem('tavrin.language', 'de'));
    await login(page, VIEWER.username, VIEWER.password);
    await page.goto('/welders');
    await expect(page.getByTestId('new-welder')).toHaveCount(0);
    await page.goto(`/welders/${welderId}`);
    await expect(page.getByText('Nur Lesezugriff: Ihre Rolle darf Schweißer nicht bearbeiten.')).toBeVisible();
    await expect(page.getByTestId('save')).toHaveCount(0);
    await expect(page.getByTestId('photo-upload')).toHaveCount(0);
    await expect(page.getByTestId('new-qualification')).toHaveCount(0);
    await page.goto(`/welders/${welderId}/qualifications/${qualId}`);
    await expect(page.getByTestId('designation')).toBeVisible();
    await expect(page.getByTestId('renew')).toHaveCount(0);
    await shoot(page, 'qualification-editor-de', true);
    await page.goto('/reminders');
    // Renewed and confirmed, nothing is due any more.
    await expect(page.getByTestId('reminder-counts')).toContainText('Abgelaufen: 0');
    await expect(page.getByText('Keine Erinnerungen')).toBeVisible();
    await shoot(page, 'reminders-de');
  });
});
