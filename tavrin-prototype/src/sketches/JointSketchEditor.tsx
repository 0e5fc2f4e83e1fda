import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import {
  Alert, Box, Button, FileButton, Grid, Group, Loader, Modal, NumberInput, Paper, SegmentedControl, Select, SimpleGrid, Slider, Stack, Switch, Text, TextInput,
} from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api, requestBlob, saveBlob } from '../api/client';
import type { JointDesignConfig } from '../api/types';
import { notifyError } from '../ui/errors';
import { DEFAULT_JOINT, isEngineValue, paramFields, sketchQuery } from './jointParams';
import { useJointSvg } from './useJointSvg';

const Joint3DView = lazy(() => import('./Joint3DView'));

type Meta = Record<string, { combinations: [string, string][] }>;

export function useJointMeta() {
  return useQuery({ queryKey: ['joint-meta'], queryFn: () => api.get<Meta>('/api/joint-meta'), staleTime: Infinity });
}

/** The picture a stored configuration shows, transformed by its rotation and zoom. */
export function SketchPicture({ url, rotation, zoom, height = 300, testId }: { url: string | null; rotation?: number; zoom?: number; height?: number; testId?: string }) {
  return (
    <Box h={height} style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', overflow: 'hidden', background: 'white', border: '1px solid var(--mantine-color-gray-3)', borderRadius: 4 }} data-testid={testId}>
      {url && (
        <img
          src={url}
          alt=""
          style={{ maxWidth: '95%', maxHeight: '95%', transform: `rotate(${rotation ?? 0}deg) scale(${zoom || 1})` }}
        />
      )}
    </Box>
  );
}

export function JointSketchEditor({ config, onChange, readOnly, thickness }: {
  config: JointDesignConfig | null;
  onChange: (config: JointDesignConfig) => void;
  readOnly: boolean;
  /** The record's material thickness, used until the sketch has its own. */
  thickness: string;
}) {
  const { t } = useTranslation();
  const meta = useJointMeta();
  const current: JointDesignConfig = config ?? DEFAULT_JOINT;
  const mode = current.mode ?? 'parametric';
  const [dimensions, setDimensions] = useState(current.display_dimensions !== false);
  const [show3d, setShow3d] = useState(false);
  const design = current.design_type ?? 'ButtWeld';
  const combos = meta.data?.[design]?.combinations ?? [];
  const c1 = current.component1_type ?? combos[0]?.[0] ?? 'Plate';
  const c2 = current.component2_type ?? combos[0]?.[1] ?? 'I';
  const query = mode === 'parametric' ? sketchQuery({ ...current, component1_type: c1, component2_type: c2 }, thickness, dimensions) : null;
  const { picture, error, busy } = useJointSvg(query);
  const [customUrl, setCustomUrl] = useState<string | null>(null);

  useEffect(() => {
    if (mode === 'custom_dxf' && current.custom_data) {
      const url = URL.createObjectURL(new Blob([current.custom_data], { type: 'image/svg+xml' }));
      setCustomUrl(url);
      return () => URL.revokeObjectURL(url);
    }
    setCustomUrl(mode === 'custom_image' ? current.custom_data ?? null : null);
    return undefined;
  }, [mode, current.custom_data]);

  const update = (changes: Partial<JointDesignConfig>) => onChange({ ...current, ...changes });
  const setParam = (key: string, value: string) =>
    update({ params: { ...(current.params ?? {}), [key]: value }, ...(key === 'thickness' ? { thickness_from_document: value === '' } : {}) });
  const fields = useMemo(() => paramFields(design, c1, c2), [design, c1, c2]);

  async function importFile(file: File | null) {
    if (!file) return;
    try {
      const answer = await api.upload<{ mode: 'custom_dxf' | 'custom_image'; svg?: string; image_data_url?: string }>('/api/joint-import', file);
      onChange({ ...current, mode: answer.mode, custom_data: answer.mode === 'custom_dxf' ? answer.svg : answer.image_data_url });
    } catch (e) {
      notifyError(e);
    }
  }

  async function downloadDxf() {
    if (!query) return;
    try {
      const { blob } = await requestBlob('/api/joint-dxf', query);
      saveBlob(blob, 'joint_design.dxf');
    } catch (e) {
      notifyError(e);
    }
  }

  const designOptions = Object.keys(meta.data ?? {}).map((d) => ({ value: d, label: t(`ui.sketch.designs.${d}`, { defaultValue: d }) }));
  const comboOptions = combos.map(([a, b]) => ({ value: `${a}|${b}`, label: `${t(`ui.sketch.components.${a}`, { defaultValue: a })} / ${t(`ui.sketch.components.${b}`, { defaultValue: b })}` }));
  const shownUrl = mode === 'parametric' ? picture?.url ?? null : customUrl;

  return (
    <Grid gutter="md" data-testid="joint-editor">
      <Grid.Col span={{ base: 12, lg: 5 }}>
        <Stack gap="xs">
          <SegmentedControl
            size="xs"
            value={mode}
            disabled={readOnly}
            onChange={(v) => update({ mode: v as JointDesignConfig['mode'] })}
            data={[
              { value: 'parametric', label: t('ui.sketch.parametric') },
              { value: 'custom_dxf', label: 'DXF', disabled: mode !== 'custom_dxf' },
              { value: 'custom_image', label: t('ui.sketch.image'), disabled: mode !== 'custom_image' },
            ]}
          />
          {mode === 'parametric' && (
            <>
              <Select
                label={t('ui.sketch.design')}
                data={designOptions}
                value={design}
                readOnly={readOnly}
                allowDeselect={false}
                onChange={(v) => {
                  const first = meta.data?.[v ?? '']?.combinations[0];
                  if (v) update({ design_type: v, component1_type: first?.[0], component2_type: first?.[1] });
                }}
                data-testid="joint-design"
              />
              <Select
                label={t('ui.sketch.componentsLabel')}
                data={comboOptions}
                value={`${c1}|${c2}`}
                readOnly={readOnly}
                allowDeselect={false}
                onChange={(v) => {
                  if (!v) return;
                  const [a, b] = v.split('|');
                  update({ component1_type: a, component2_type: b });
                }}
                data-testid="joint-components"
              />
              <SimpleGrid cols={2} spacing="xs" verticalSpacing={4}>
                {fields.map((f) => {
                  const raw = f.key === 'thickness' && current.thickness_from_document ? undefined : current.params?.[f.key];
                  const text = raw === undefined ? '' : String(raw);
                  const fromDocument = f.key === 'thickness' && text === '' && isEngineValue(thickness);
                  return (
                    <TextInput
                      key={f.key}
                      label={`${t(`ui.sketch.params.${f.name}`, { defaultValue: f.name })}${f.component ? ` (${f.component})` : ''}`}
                      value={text}
                      placeholder={fromDocument ? thickness : t('ui.sketch.default')}
                      description={fromDocument ? t('ui.sketch.fromDocument') : undefined}
                      error={text !== '' && !isEngineValue(text) && !f.key.startsWith('a_size') ? t('ui.sketch.notNumber') : undefined}
                      readOnly={readOnly}
                      onChange={(e) => setParam(f.key, e.currentTarget.value)}
                      data-param={f.key}
                    />
                  );
                })}
              </SimpleGrid>
              <Text size="xs" c="dimmed">{t('ui.sketch.rangeHint')}</Text>
            </>
          )}
          {mode !== 'parametric' && (
            <Group>
              <Button size="xs" variant="default" disabled={readOnly} onClick={() => update({ mode: 'parametric', custom_data: undefined })}>{t('ui.sketch.backToParametric')}</Button>
            </Group>
          )}
          <Text size="xs" fw={600} mt="xs">{t('ui.sketch.rotation')}: {current.rotation ?? 0}°</Text>
          <Slider min={-180} max={180} step={5} value={current.rotation ?? 0} disabled={readOnly} onChange={(v) => update({ rotation: v })} aria-label={t('ui.sketch.rotation')} />
          <Group gap="xs" align="flex-end">
            <NumberInput size="xs" w={110} label={t('ui.sketch.zoom')} min={0.2} max={5} step={0.1} decimalScale={2} value={current.zoom ?? 1} readOnly={readOnly} onChange={(v) => update({ zoom: Number(v) || 1 })} />
            {mode === 'parametric' && (
              <Switch size="sm" label={t('ui.sketch.dimensions')} checked={dimensions} onChange={(e) => { setDimensions(e.currentTarget.checked); update({ display_dimensions: e.currentTarget.checked }); }} data-testid="joint-dimensions" />
            )}
          </Group>
          <Group gap="xs" mt="xs">
            {mode === 'parametric' && <Button size="xs" variant="default" onClick={() => void downloadDxf()}>{t('ui.sketch.downloadDxf')}</Button>}
            {!readOnly && (
              <FileButton onChange={(f) => void importFile(f)} accept=".dxf,.png,.jpg,.jpeg,.bmp">
                {(props) => <Button size="xs" variant="default" {...props} data-testid="joint-import">{t('ui.sketch.import')}</Button>}
              </FileButton>
            )}
            {mode === 'parametric' && <Button size="xs" variant="default" onClick={() => setShow3d(true)} data-testid="joint-3d">{t('ui.sketch.view3d')}</Button>}
          </Group>
        </Stack>
      </Grid.Col>
      <Grid.Col span={{ base: 12, lg: 7 }}>
        <Paper p={4} pos="relative">
          <SketchPicture url={shownUrl} rotation={current.rotation} zoom={current.zoom} height={340} testId="joint-preview" />
          {busy && <Loader size="xs" pos="absolute" top={10} right={10} />}
        </Paper>
        {error && <Alert color="red" mt="xs" data-testid="joint-error">{t('ui.sketch.renderFailed')}: {error}</Alert>}
      </Grid.Col>
      <Modal opened={show3d} onClose={() => setShow3d(false)} size="xl" title={t('ui.sketch.view3d')}>
        {show3d && query && (
          <Suspense fallback={<Loader />}>
            <Joint3DView query={query} />
          </Suspense>
        )}
      </Modal>
    </Grid>
  );
}
