import { useEffect, useState } from 'react';
import { Button, Group, Modal, Slider, Stack, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { portraitCrop, portraitSize } from './crop';

/** Picks the portrait out of a chosen picture: zoom and position, previewed as it will be stored. */
export function PhotoCropper({ file, onCancel, onDone, busy }: {
  file: File | null; onCancel: () => void; onDone: (portrait: Blob) => void; busy: boolean;
}) {
  const { t } = useTranslation();
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [failed, setFailed] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [cx, setCx] = useState(0.5);
  const [cy, setCy] = useState(0.4);
  // The dialog mounts its content after opening, so the canvas is followed as state, not a ref.
  const [canvas, setCanvas] = useState<HTMLCanvasElement | null>(null);

  useEffect(() => {
    setImage(null);
    setFailed(false);
    setZoom(1);
    setCx(0.5);
    setCy(0.4);
    if (!file) return;
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => setImage(img);
    img.onerror = () => setFailed(true);
    img.src = url;
    return () => URL.revokeObjectURL(url);
  }, [file]);

  useEffect(() => {
    const target = canvas;
    if (!image || !target) return;
    const crop = portraitCrop(image.naturalWidth, image.naturalHeight, zoom, cx, cy);
    const size = portraitSize(crop);
    target.width = size.width;
    target.height = size.height;
    target.getContext('2d')?.drawImage(image, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, size.width, size.height);
  }, [image, canvas, zoom, cx, cy]);

  return (
    <Modal opened={file !== null} onClose={onCancel} title={t('ui.welders.cropTitle')} size="lg">
      {failed && <Text c="red">{t('ui.welders.cropUnreadable')}</Text>}
      <Group align="flex-start" wrap="nowrap" gap="lg">
        <canvas ref={setCanvas} data-testid="crop-preview" style={{ width: 210, height: 280, border: '1px solid var(--mantine-color-gray-4)', background: 'var(--mantine-color-gray-1)' }} />
        <Stack gap="md" style={{ flex: 1 }}>
          <Text size="sm" c="dimmed">{t('ui.welders.cropHint')}</Text>
          <div><Text size="xs" fw={500}>{t('ui.welders.zoom')}</Text><Slider min={1} max={4} step={0.05} value={zoom} onChange={setZoom} label={(v) => `${v.toFixed(1)}×`} /></div>
          <div><Text size="xs" fw={500}>{t('ui.welders.horizontal')}</Text><Slider min={0} max={1} step={0.01} value={cx} onChange={setCx} label={null} /></div>
          <div><Text size="xs" fw={500}>{t('ui.welders.vertical')}</Text><Slider min={0} max={1} step={0.01} value={cy} onChange={setCy} label={null} /></div>
        </Stack>
      </Group>
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onCancel}>{t('ui.common.cancel')}</Button>
        <Button loading={busy} disabled={!image} data-testid="crop-save" onClick={() => canvas?.toBlob((blob) => blob && onDone(blob), 'image/png')}>
          {t('ui.welders.cropSave')}
        </Button>
      </Group>
    </Modal>
  );
}
