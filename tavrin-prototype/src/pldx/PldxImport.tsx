import { useState, type DragEvent } from 'react';
import { Alert, Button, FileButton, Group, Loader, Modal, SegmentedControl, Stack, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api, buildUrl } from '../api/client';
import type { WpsDocument } from '../api/types';
import { errorText } from '../ui/errors';

/** Import of a `.pldx` procedure file into a new WPS, opened in the editor afterwards. */
export function PldxImport({ folder, disabled }: { folder: number | null; disabled?: boolean }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [lang, setLang] = useState(i18n.language === 'de' ? 'de' : 'en');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [over, setOver] = useState(false);

  async function send(file: File | null) {
    if (!file) return;
    setError(null);
    setBusy(file.name);
    try {
      const doc = await api.upload<WpsDocument>(buildUrl('/api/wps/import-pldx', { folder_id: folder && folder > 0 ? folder : undefined, lang }), file);
      void client.invalidateQueries({ queryKey: ['documents'] });
      void client.invalidateQueries({ queryKey: ['folders'] });
      void client.invalidateQueries({ queryKey: ['stats'] });
      setOpen(false);
      navigate(`/wps/${doc.id}`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }
  const drop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    setOver(false);
    void send(e.dataTransfer.files?.[0] ?? null);
  };

  return (
    <>
      <Button variant="default" onClick={() => { setError(null); setOpen(true); }} disabled={disabled} data-testid="pldx-import">{t('ui.pldx.import')}</Button>
      <Modal opened={open} onClose={() => setOpen(false)} title={t('ui.pldx.title')} size="lg">
        <Stack gap="sm">
          <Group gap="xs">
            <Text size="sm">{t('ui.pldx.language')}</Text>
            <SegmentedControl size="xs" value={lang} onChange={setLang} data={[{ value: 'de', label: 'Deutsch' }, { value: 'en', label: 'English' }]} />
          </Group>
          <div
            onDragOver={(e) => { e.preventDefault(); setOver(true); }}
            onDragLeave={() => setOver(false)}
            onDrop={drop}
            data-testid="pldx-drop"
            style={{
              border: `2px dashed var(--mantine-color-${over ? 'indigo-6' : 'gray-4'})`, borderRadius: 8, padding: 32, textAlign: 'center',
              background: over ? 'var(--mantine-color-indigo-0)' : undefined,
            }}
          >
            {busy ? (
              <Group justify="center" gap="xs"><Loader size="sm" /><Text size="sm">{t('ui.pldx.reading', { name: busy })}</Text></Group>
            ) : (
              <Stack gap={6} align="center">
                <Text size="sm">{t('ui.pldx.drop')}</Text>
                <FileButton onChange={(f) => void send(f)} accept=".pldx">
                  {(props) => <Button size="xs" variant="light" {...props} data-testid="pldx-choose">{t('ui.pldx.choose')}</Button>}
                </FileButton>
                <Text size="xs" c="dimmed">{t('ui.pldx.hint')}</Text>
              </Stack>
            )}
          </div>
          {error && <Alert color="red" py={6} data-testid="pldx-error">{error}</Alert>}
        </Stack>
      </Modal>
    </>
  );
}
