import { useEffect, useState } from 'react';
import { ActionIcon, Alert, Button, Grid, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import type { JointDesignConfig, Segment, WeldSequenceConfig } from '../api/types';
import { DEFAULT_JOINT, sketchQuery, viewBoxOf } from './jointParams';
import { useJointSvg } from './useJointSvg';

const CANVAS = 200;

type Point = [number, number];

function round(n: number): number {
  return Math.round(n * 10) / 10;
}

export function pathOf(points: Point[]): string {
  return points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'} ${round(x)} ${round(y)}`).join(' ') + ' Z';
}

/** Centre of a polygon's area (its vertex mean when the area is degenerate). */
export function centroid(points: Point[]): Point {
  let area = 0;
  let cx = 0;
  let cy = 0;
  for (let i = 0; i < points.length; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % points.length];
    const cross = x0 * y1 - x1 * y0;
    area += cross;
    cx += (x0 + x1) * cross;
    cy += (y0 + y1) * cross;
  }
  if (Math.abs(area) < 1e-9) {
    const n = points.length || 1;
    return [points.reduce((s, p) => s + p[0], 0) / n, points.reduce((s, p) => s + p[1], 0) / n];
  }
  return [cx / (3 * area), cy / (3 * area)];
}

/**
 * Passes drawn on the 200 x 200 canvas over the joint drawn without dimensions. The canvas centre
 * is the drawing's centre and its 200 units span the drawing's larger side, as the PDF places them.
 */
export function WeldSequenceEditor({ sequence, onChange, joint, thickness, readOnly }: {
  sequence: WeldSequenceConfig | null;
  onChange: (sequence: WeldSequenceConfig) => void;
  joint: JointDesignConfig | null;
  thickness: string;
  readOnly: boolean;
}) {
  const { t } = useTranslation();
  const config = joint ?? DEFAULT_JOINT;
  const parametric = (config.mode ?? 'parametric') === 'parametric';
  const { picture } = useJointSvg(parametric ? sketchQuery(config, thickness, false) : null);
  const [customUrl, setCustomUrl] = useState<string | null>(null);
  const [draft, setDraft] = useState<Point[]>([]);
  const segments = sequence?.segments ?? [];

  useEffect(() => {
    if (config.mode === 'custom_dxf' && config.custom_data) {
      const url = URL.createObjectURL(new Blob([config.custom_data], { type: 'image/svg+xml' }));
      setCustomUrl(url);
      return () => URL.revokeObjectURL(url);
    }
    setCustomUrl(null);
    return undefined;
  }, [config.mode, config.custom_data]);

  const svgText = parametric ? picture?.svg : config.mode === 'custom_dxf' ? config.custom_data : undefined;
  const url = parametric ? picture?.url : customUrl;
  const box = svgText ? viewBoxOf(svgText) : null;
  let image: { x: number; y: number; w: number; h: number } | null = null;
  if (box && url) {
    const s = Math.max(box[2], box[3]) / CANVAS;
    const w = box[2] / s;
    const h = box[3] / s;
    image = { x: 100 - w / 2, y: 100 - h / 2, w, h };
  }

  const setSegments = (next: Segment[]) => onChange({ ...(sequence ?? {}), segments: next });
  const finish = () => {
    // A double click lands twice on the last vertex: keep it once.
    const points = draft.filter((p, i) => i === 0 || Math.hypot(p[0] - draft[i - 1][0], p[1] - draft[i - 1][1]) > 0.5);
    if (points.length < 3) return;
    const [lx, ly] = centroid(points);
    const label = String(segments.length + 1);
    setSegments([...segments, { uid: '', path: pathOf(points), label, labelPosX: round(lx), labelPosY: round(ly) }]);
    setDraft([]);
  };

  // Passes are stored unrotated and unzoomed: the view's rotation and zoom are undone on each click.
  function canvasPoint(event: React.MouseEvent<SVGSVGElement>): Point {
    const rect = event.currentTarget.getBoundingClientRect();
    const sx = ((event.clientX - rect.left) / rect.width) * CANVAS - 100;
    const sy = ((event.clientY - rect.top) / rect.height) * CANVAS - 100;
    const angle = (-(config.rotation ?? 0) * Math.PI) / 180;
    const zoom = config.zoom || 1;
    const x = (sx * Math.cos(angle) - sy * Math.sin(angle)) / zoom;
    const y = (sx * Math.sin(angle) + sy * Math.cos(angle)) / zoom;
    return [x + 100, y + 100];
  }

  const transform = `rotate(${config.rotation ?? 0} 100 100) translate(100 100) scale(${config.zoom || 1}) translate(-100 -100)`;
  return (
    <Grid gutter="md" data-testid="sequence-editor">
      <Grid.Col span={{ base: 12, lg: 7 }}>
        <svg
          viewBox={`0 0 ${CANVAS} ${CANVAS}`}
          width="100%"
          style={{ maxWidth: 460, aspectRatio: '1', background: 'white', border: '1px solid var(--mantine-color-gray-3)', borderRadius: 4, cursor: readOnly ? 'default' : 'crosshair' }}
          onClick={(e) => !readOnly && setDraft([...draft, canvasPoint(e)])}
          onDoubleClick={(e) => { e.preventDefault(); if (!readOnly) finish(); }}
          data-testid="sequence-canvas"
        >
          <g transform={transform}>
            {image && url && <image href={url} x={image.x} y={image.y} width={image.w} height={image.h} preserveAspectRatio="none" />}
          </g>
          <g transform={transform}>
            {segments.map((s, i) => (
              <g key={i}>
                <path d={s.path} fill="rgba(76, 110, 245, 0.25)" stroke="#3b5bdb" strokeWidth={0.8} />
                <circle cx={s.labelPosX} cy={s.labelPosY} r={5} fill="white" stroke="#3b5bdb" strokeWidth={0.6} />
                <text x={s.labelPosX} y={s.labelPosY} fontSize={6} textAnchor="middle" dominantBaseline="central" fill="#1c2a6b">{s.label}</text>
              </g>
            ))}
            {draft.length > 0 && (
              <g>
                <polyline points={draft.map((p) => p.join(',')).join(' ')} fill="rgba(250, 82, 82, 0.15)" stroke="#e03131" strokeWidth={0.8} />
                {draft.map(([x, y], i) => <circle key={i} cx={x} cy={y} r={1.2} fill="#e03131" />)}
              </g>
            )}
          </g>
        </svg>
        {!readOnly && <Text size="xs" c="dimmed" mt={4}>{t('ui.sequence.hint')}</Text>}
        {(sequence?.custom_image || sequence?.custom_svg) && <Alert mt="xs" color="blue">{t('ui.sequence.customShown')}</Alert>}
      </Grid.Col>
      <Grid.Col span={{ base: 12, lg: 5 }}>
        <Stack gap="xs">
          {!readOnly && (
            <Group gap="xs">
              <Button size="xs" onClick={finish} disabled={draft.length < 3} data-testid="sequence-finish">{t('ui.sequence.finish')}</Button>
              <Button size="xs" variant="default" onClick={() => setDraft([])} disabled={draft.length === 0}>{t('ui.sequence.discardDraft')}</Button>
              <Button size="xs" variant="default" color="red" onClick={() => setSegments([])} disabled={segments.length === 0}>{t('ui.sequence.clear')}</Button>
            </Group>
          )}
          <Table withTableBorder verticalSpacing={2}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>#</Table.Th>
                <Table.Th>{t('ui.sequence.label')}</Table.Th>
                {!readOnly && <Table.Th />}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {segments.map((s, i) => (
                <Table.Tr key={i} data-testid="sequence-pass">
                  <Table.Td>{i + 1}</Table.Td>
                  <Table.Td>
                    <TextInput size="xs" value={s.label} readOnly={readOnly} aria-label={`${t('ui.sequence.label')} ${i + 1}`}
                      onChange={(e) => setSegments(segments.map((x, j) => (j === i ? { ...x, label: e.currentTarget.value } : x)))} />
                  </Table.Td>
                  {!readOnly && (
                    <Table.Td>
                      <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.table.remove')} onClick={() => setSegments(segments.filter((_, j) => j !== i))}>✕</ActionIcon>
                    </Table.Td>
                  )}
                </Table.Tr>
              ))}
              {segments.length === 0 && (
                <Table.Tr><Table.Td colSpan={3}><Text size="xs" c="dimmed">{t('doc.sketch.keineSchweissfolge')}</Text></Table.Td></Table.Tr>
              )}
            </Table.Tbody>
          </Table>
        </Stack>
      </Grid.Col>
    </Grid>
  );
}
