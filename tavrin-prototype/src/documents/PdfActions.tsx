import { useEffect, useState } from 'react';
import { Button, Group, Loader, Modal, Select } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { requestBlob, saveBlob } from '../api/client';
import { LOCALES } from '../i18n';
import { notifyError } from '../ui/errors';

/** PDF of a stored document in any locale: preview in a dialog, or download. */
export function PdfActions({ path, fallbackName, disabled }: { path: string; fallbackName: string; disabled?: boolean }) {
  const { t, i18n } = useTranslation();
  const [locale, setLocale] = useState<string>(LOCALES.some((l) => l.code === i18n.language) ? i18n.language : 'de');
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => () => { if (preview) URL.revokeObjectURL(preview); }, [preview]);

  async function fetchPdf() {
    setBusy(true);
    try {
      return await requestBlob(path, { locale });
    } catch (e) {
      notifyError(e, t('ui.pdf.failed'));
      return null;
    } finally {
      setBusy(false);
    }
  }

  return (
    <Group gap={4} wrap="nowrap">
      <Select
        size="xs"
        w={120}
        aria-label={t('ui.pdf.locale')}
        data={LOCALES.map((l) => ({ value: l.code, label: l.name }))}
        value={locale}
        onChange={(v) => v && setLocale(v)}
        allowDeselect={false}
        data-testid="pdf-locale"
      />
      <Button size="xs" variant="default" disabled={disabled || busy} onClick={async () => {
        const answer = await fetchPdf();
        if (answer) setPreview(URL.createObjectURL(answer.blob));
      }} data-testid="pdf-preview">{t('ui.pdf.preview')}</Button>
      <Button size="xs" variant="default" disabled={disabled || busy} onClick={async () => {
        const answer = await fetchPdf();
        if (answer) saveBlob(answer.blob, answer.filename ?? `${fallbackName}_${locale}.pdf`);
      }} data-testid="pdf-download">{t('ui.pdf.download')}</Button>
      {busy && <Loader size="xs" />}
      <Modal opened={preview != null} onClose={() => setPreview(null)} size="90%" title={t('ui.pdf.preview')}>
        {preview && <iframe src={preview} title="PDF" style={{ width: '100%', height: '78vh', border: 0 }} data-testid="pdf-frame" />}
      </Modal>
    </Group>
  );
}
